# Checks a built Windows plug-in module as its host and a bare Windows see it:
#   - a PE32 DLL for i386 (MACHINE=i386, the default) or a PE32+ DLL for x86-64
#     (MACHINE=x86-64);
#   - its export table names exactly the functions EXPORTS lists (default
#     GetFilterTable), undecorated, plus any of OPTIONAL_EXPORTS, and has no
#     export without a name;
#   - it imports only Windows system DLLs, none of the MinGW runtimes
#     (libgcc_s, libstdc++, libgomp, libwinpthread), which a user's machine lacks;
#   - it carries a version resource (what Explorer shows in the file's
#     properties) for a DLL, naming ProductName "Amplexa", the module's file as
#     OriginalFilename and, without its extension, as InternalName, a
#     CompanyName, a FileDescription and a LegalCopyright; with VERSION (say
#     1.0), its fixed file and product versions are that version (1.0.0.0) and
#     its FileVersion and ProductVersion texts are VERSION itself;
#   - beside the US English strings (040904B0) a Japanese table (041104B0)
#     with the same names, its FileDescription in Japanese, and both
#     languages in the Translation list.
# EXPORTS and OPTIONAL_EXPORTS are lists, separated by commas or semicolons.
#
#   cmake -DOBJDUMP=<i686-w64-mingw32-objdump> -DMODULE=<grandel2.auf> [-DVERSION=<x.y>]
#         -P check_module_pe.cmake
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> -DMODULE=<module> -DMACHINE=x86-64
#         -DEXPORTS=<name,...> [-DOPTIONAL_EXPORTS=<name,...>] [-DVERSION=<x.y>] -P check_module_pe.cmake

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

# --- version resource ------------------------------------------------------------------
# objdump -p lists the resource directory: type entries, then name and
# language entries, and a leaf (RVA and size of the data) under each. The data
# is read from the file: its offset is the leaf's RVA less the RVA of .rsrc
# plus the section's offset in the file.
set(version_rva "")
set(resource_type "")
string(REGEX MATCH "The \\.rsrc Resource Directory section:\n([^\n]+\n)+" resource_dump "${dump}")
string(REPLACE "\n" ";" resource_lines "${resource_dump}")
foreach(line IN LISTS resource_lines)
  if(line MATCHES "^[0-9a-f]+   Entry: ID: 0x([0-9a-fA-F]+),")
    set(resource_type "${CMAKE_MATCH_1}")
  elseif(line MATCHES "Leaf: Addr: 0x([0-9a-fA-F]+), Size: 0x([0-9a-fA-F]+)," AND resource_type STREQUAL "000010"
         AND NOT version_rva)
    set(version_rva "${CMAKE_MATCH_1}")
    set(version_size "${CMAKE_MATCH_2}")
  endif()
endforeach()

# The UTF-16LE hex of an ASCII text, as file(READ ... HEX) shows it.
function(utf16_hex text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
# The 32-bit little-endian value (in decimal) at a byte offset of a hex dump.
function(dword_at hex offset out)
  math(EXPR start "${offset} * 2")
  string(SUBSTRING "${hex}" ${start} 8 bytes)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" bytes "${bytes}")
  math(EXPR value "0x${bytes}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

if(NOT version_rva)
  list(APPEND problems "no version resource (Explorer shows nothing of what the file is)")
else()
  execute_process(COMMAND "${OBJDUMP}" -h "${MODULE}" OUTPUT_VARIABLE sections RESULT_VARIABLE sections_result)
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" image_base_line "${dump}")
  set(image_base "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n +[0-9]+ \\.rsrc +[0-9a-fA-F]+ +([0-9a-fA-F]+) +[0-9a-fA-F]+ +([0-9a-fA-F]+)" rsrc_line "${sections}")
  set(rsrc_vma "${CMAKE_MATCH_1}")
  set(rsrc_offset "${CMAKE_MATCH_2}")
  if(NOT sections_result EQUAL 0 OR NOT image_base OR NOT rsrc_vma)
    list(APPEND problems "the .rsrc section or the image base cannot be found (objdump -h / -p)")
  else()
    # 64-bit addresses exceed CMake's signed 64-bit arithmetic only above 2^63; an image base never is.
    math(EXPR data_offset "0x${version_rva} - (0x${rsrc_vma} - 0x${image_base}) + 0x${rsrc_offset}")
    math(EXPR data_size "0x${version_size}")
    file(READ "${MODULE}" version OFFSET ${data_offset} LIMIT ${data_size} HEX)
    string(TOLOWER "${version}" version)
    # VS_VERSIONINFO: wLength, wValueLength (52, the fixed part), wType (0,
    # binary), the key "VS_VERSION_INFO" with its terminating zero, padding to
    # 32 bits, then VS_FIXEDFILEINFO at byte 40.
    utf16_hex("VS_VERSION_INFO" key_hex)
    string(SUBSTRING "${version}" 4 4 value_length)
    string(SUBSTRING "${version}" 12 64 key)
    dword_at("${version}" 40 signature)
    if(NOT value_length STREQUAL "3400" OR NOT key STREQUAL "${key_hex}0000" OR NOT signature EQUAL 4277077181)
      list(APPEND problems "the version resource is not a VS_VERSIONINFO with its fixed file information")
    else()
      dword_at("${version}" 48 file_ms)
      dword_at("${version}" 52 file_ls)
      dword_at("${version}" 56 product_ms)
      dword_at("${version}" 60 product_ls)
      dword_at("${version}" 76 file_type)
      math(EXPR file_major "${file_ms} >> 16")
      math(EXPR file_minor "${file_ms} & 0xFFFF")
      math(EXPR file_patch "${file_ls} >> 16")
      math(EXPR file_tweak "${file_ls} & 0xFFFF")
      set(fixed_version "${file_major}.${file_minor}.${file_patch}.${file_tweak}")
      if(NOT file_type EQUAL 2)
        list(APPEND problems "the version resource's file type is ${file_type}, not VFT_DLL (2)")
      endif()
      if(NOT file_ms EQUAL product_ms OR NOT file_ls EQUAL product_ls)
        list(APPEND problems "the fixed file version (${fixed_version}) and product version differ")
      endif()
      if(DEFINED VERSION)
        string(REPLACE "." ";" expected_parts "${VERSION}")
        list(LENGTH expected_parts expected_count)
        while(expected_count LESS 4)
          list(APPEND expected_parts 0)
          math(EXPR expected_count "${expected_count} + 1")
        endwhile()
        list(JOIN expected_parts "." expected_version)
        if(NOT fixed_version STREQUAL expected_version)
          list(APPEND problems "the fixed file version is ${fixed_version}, not ${expected_version}")
        endif()
      endif()
    endif()

    # Each string of the StringFileInfo table: its key (UTF-16, zero-terminated),
    # padding to 32 bits, its value (zero-terminated). The values here are ASCII.
    get_filename_component(file_name "${MODULE}" NAME)
    get_filename_component(internal_name "${MODULE}" NAME_WE)
    set(expected_ProductName "Amplexa")
    set(expected_OriginalFilename "${file_name}")
    set(expected_InternalName "${internal_name}")
    if(DEFINED VERSION)
      set(expected_FileVersion "${VERSION}")
      set(expected_ProductVersion "${VERSION}")
    endif()
    set(strings_text "")
    set(string_names CompanyName FileDescription FileVersion InternalName LegalCopyright OriginalFilename
                     ProductName ProductVersion)
    foreach(name IN LISTS string_names)
      utf16_hex("${name}" name_hex)
      set(text "")
      if(version MATCHES "${name_hex}0000(0000)?(([2-7][0-9a-f]00)+)0000")
        string(REGEX MATCHALL "..00" chars "${CMAKE_MATCH_2}")
        foreach(char IN LISTS chars)
          string(SUBSTRING "${char}" 0 2 code)
          math(EXPR code "0x${code}")
          string(ASCII ${code} c)
          string(APPEND text "${c}")
        endforeach()
      endif()
      if(text STREQUAL "")
        list(APPEND problems "the version resource has no ${name}")
      elseif(DEFINED expected_${name} AND NOT text STREQUAL "${expected_${name}}")
        list(APPEND problems "the version resource's ${name} is '${text}', not '${expected_${name}}'")
      endif()
      string(APPEND strings_text ", ${name} '${text}'")
    endforeach()

    # The Japanese table: from its key to the end of the strings, every name,
    # and a description with Japanese characters (UTF-16 units from U+3000 to
    # U+9FFF: kana and the common kanji).
    utf16_hex("041104B0" japanese_key)
    string(TOLOWER "${japanese_key}" japanese_key)
    string(FIND "${version}" "${japanese_key}" japanese_at)
    if(japanese_at LESS 0)
      list(APPEND problems "the version resource has no Japanese string table (041104B0)")
    else()
      string(SUBSTRING "${version}" ${japanese_at} -1 japanese)
      foreach(name IN LISTS string_names)
        utf16_hex("${name}" name_hex)
        string(FIND "${japanese}" "${name_hex}0000" found)
        if(found LESS 0)
          list(APPEND problems "the version resource's Japanese table has no ${name}")
        endif()
      endforeach()
      # A UTF-16 unit that is not zero, as hex.
      set(unit "([1-9a-f][0-9a-f][0-9a-f][0-9a-f]|0[1-9a-f][0-9a-f][0-9a-f]|00[1-9a-f][0-9a-f]|000[1-9a-f])")
      utf16_hex("FileDescription" name_hex)
      if(NOT japanese MATCHES "${name_hex}0000(0000)?((${unit})+)0000")
        list(APPEND problems "the version resource's Japanese table has no FileDescription")
      elseif(NOT CMAKE_MATCH_2 MATCHES "^(....)*..(3[0-9a-f]|[4-9][0-9a-f])")
        list(APPEND problems "the version resource's Japanese FileDescription has no Japanese text")
      endif()
    endif()
    utf16_hex("Translation" translation_hex)
    foreach(language IN ITEMS 0904b004 1104b004)
      if(NOT version MATCHES "${translation_hex}0000(....)*${language}")
        list(APPEND problems "the version resource's Translation list lacks ${language} (US English 0409 and "
                             "Japanese 0411, Unicode)")
      endif()
    endforeach()
  endif()
endif()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${MODULE}:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
message(STATUS "${MODULE}: ${format} DLL, exports ${names_text}, imports ${import_text}; "
               "version ${fixed_version}${strings_text}")
