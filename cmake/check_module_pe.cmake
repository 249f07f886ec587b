# Checks a built Windows plug-in module as its host and a bare Windows see it:
#   - a PE32 DLL for i386 (MACHINE=i386, the default) or a PE32+ DLL for x86-64
#     (MACHINE=x86-64);
#   - its export table names exactly the functions EXPORTS lists (default
#     GetFilterTable), undecorated, plus any of OPTIONAL_EXPORTS, and has no
#     export without a name;
#   - it imports only Windows system DLLs, none of the MinGW runtimes
#     (libgcc_s, libstdc++, libgomp, libwinpthread), which a user's machine lacks.
# EXPORTS and OPTIONAL_EXPORTS are lists, separated by commas or semicolons.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DMODULE=<grandel2.auf> -P check_module_pe.cmake
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DMODULE=<module> -DMACHINE=x86-64
#         -DEXPORTS=<name,...> [-DOPTIONAL_EXPORTS=<name,...>] -P check_module_pe.cmake

cmake_minimum_required(VERSION 3.20)

if(NOT OBJDUMP OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DMODULE=<file> -P check_module_pe.cmake")
endif()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "${MODULE}: no such file (the module was not built)")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed: ${dump_error}")
endif()

if(NOT DEFINED MACHINE)
  set(MACHINE i386)
endif()
if(MACHINE STREQUAL "i386")
  set(format PE32)
  set(magic 010b)
elseif(MACHINE STREQUAL "x86-64")
  set(format PE32+)
  set(magic 020b)
else()
  message(FATAL_ERROR "MACHINE must be i386 or x86-64, not '${MACHINE}'")
endif()
if(NOT DEFINED EXPORTS)
  set(EXPORTS GetFilterTable)
endif()
string(REPLACE "," ";" required_exports "${EXPORTS}")
string(REPLACE "," ";" optional_exports "${OPTIONAL_EXPORTS}")
if(NOT required_exports)
  message(FATAL_ERROR "EXPORTS names no function")
endif()

set(problems "")

# --- file kind -------------------------------------------------------------------------
if(NOT dump MATCHES "file format pei-${MACHINE}\n")
  list(APPEND problems "not a PE file for ${MACHINE}")
endif()
string(REPLACE "+" "\\+" format_pattern "${format}")
if(NOT dump MATCHES "Magic[ \t]+${magic}[ \t]+\\(${format_pattern}\\)")
  list(APPEND problems "not ${format} (optional header magic is not ${magic})")
endif()
string(REGEX MATCH "Characteristics 0x[0-9a-fA-F]+\n([ \t]+[^\n]*\n)*" characteristics "${dump}")
if(NOT characteristics MATCHES "\n[ \t]+DLL\n")
  list(APPEND problems "not a DLL (the DLL characteristic is missing)")
endif()

# --- exports ---------------------------------------------------------------------------
# Read line by line; brackets and semicolons would confuse CMake's lists, so
# they are replaced first. objdump lists every export address under
# "Export Address Table -- Ordinal Base" and the names under
# "[Ordinal/Name Pointer] Table", one "[ index] name" line each.
string(REPLACE ";" "," text "${dump}")
string(REPLACE "[" "<" text "${text}")
string(REPLACE "]" ">" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(export_names "")
set(export_count 0)
set(section "")
foreach(line IN LISTS lines)
  if(line MATCHES "^Export Address Table -- Ordinal Base")
    set(section addresses)
  elseif(line MATCHES "^<Ordinal/Name Pointer> Table")
    set(section names)
  elseif(line MATCHES "^[ \t]+<[ 0-9]+>[ \t]*(.*)$")
    set(entry "${CMAKE_MATCH_1}")
    string(STRIP "${entry}" entry)
    if(section STREQUAL "addresses")
      math(EXPR export_count "${export_count} + 1")
    elseif(section STREQUAL "names")
      list(APPEND export_names "${entry}")
    endif()
  else()
    set(section "")
  endif()
endforeach()

list(JOIN export_names ", " names_text)
list(JOIN required_exports ", " required_text)
set(allowed_text "${required_text}")
if(optional_exports)
  list(JOIN optional_exports ", " optional_text)
  string(APPEND allowed_text " (and optionally ${optional_text})")
endif()
set(exports_wrong FALSE)
foreach(name IN LISTS required_exports)
  if(NOT name IN_LIST export_names)
    set(exports_wrong TRUE)
  endif()
endforeach()
foreach(name IN LISTS export_names)
  if(NOT name IN_LIST required_exports AND NOT name IN_LIST optional_exports)
    set(exports_wrong TRUE)
  endif()
endforeach()
list(LENGTH export_names name_count)
set(unique_names ${export_names})
list(REMOVE_DUPLICATES unique_names)
list(LENGTH unique_names unique_count)
if(exports_wrong OR NOT unique_count EQUAL name_count)
  list(APPEND problems "exports must be exactly ${allowed_text}, found: [${names_text}]")
endif()
if(NOT export_count EQUAL name_count)
  list(APPEND problems "export address table must hold one entry per name (${name_count}), found ${export_count}")
endif()

# --- imports ---------------------------------------------------------------------------
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  list(APPEND imports "${dll}")
endforeach()
if(NOT imports)
  list(APPEND problems "no import table found")
endif()

set(system_dlls kernel32.dll user32.dll gdi32.dll comctl32.dll msvcrt.dll)
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^(libgcc|libstdc\\+\\+|libgomp|libwinpthread|libssp|libatomic)")
    list(APPEND problems "imports the MinGW runtime ${dll} (it must be linked statically)")
  elseif(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-[a-z0-9-]+\\.dll$")
    list(APPEND problems "imports ${dll}, which is not one of the Windows system DLLs it may use")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
message(STATUS "${MODULE}: ${format} DLL, exports ${names_text}, imports ${import_text}")
