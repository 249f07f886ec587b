# Checks the native module: its dynamic symbol table defines GetFilterTable,
# as the Windows module exports it, and GetFrameRowFunctions (the row-wise
# frame procedure amplexa calls), both with C linkage, and nothing else.
#
#   cmake -DNM=<nm> -DMODULE=<grandel2.so> -P check_module_elf.cmake
cmake_minimum_required(VERSION 3.20)

if(NOT NM OR NOT MODULE)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DMODULE=<file> -P check_module_elf.cmake")
endif()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "${MODULE}: no such file (the module was not built)")
endif()
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${NM} -D ${MODULE} failed: ${dump_error}")
endif()

string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(symbols "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND symbols "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT symbols)
if(NOT symbols STREQUAL "GetFilterTable;GetFrameRowFunctions")
  list(JOIN symbols "\n  " text)
  message(FATAL_ERROR "${MODULE} must export GetFilterTable and GetFrameRowFunctions alone; it exports:\n  ${text}")
endif()
message(STATUS "${MODULE}: exports GetFilterTable and GetFrameRowFunctions alone")
