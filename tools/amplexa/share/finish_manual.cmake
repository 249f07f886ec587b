# help2man takes the help's "Exit status:" block for a subsection of OPTIONS;
# in a manual page it is a section of its own.
#   cmake -DMANUAL=amplexa.1 -P finish_manual.cmake
file(READ ${MANUAL} page)
string(REPLACE ".SS \"Exit status:\"" ".SH \"EXIT STATUS\"" page "${page}")
if(NOT page MATCHES "\\.SH \"EXIT STATUS\"")
  message(FATAL_ERROR "${MANUAL}: no exit status block in amplexa --help")
endif()
file(WRITE ${MANUAL} "${page}")
