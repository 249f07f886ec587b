# Installing amplexa as any Linux program is installed, and its Debian package.
#
#   cmake --install build/native --prefix DIR
#
# puts the tool in DIR/bin, the module where the tool looks for it from its own
# directory (DIR/lib/amplexa, a private directory as Debian keeps plug-ins),
# the manual page made from the tool's own --help, the bash completion and the
# licence. `cpack --config build/native/CPackConfig.cmake` makes the .deb of
# the same tree (scripts/package-deb.sh).

# The manual page is the tool's help, so it cannot go stale: help2man runs the
# built tool's --help and --version, with the sections of amplexa.h2m added.
find_program(AMPLEXA_HELP2MAN help2man REQUIRED)
set(AMPLEXA_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/amplexa.1)
add_custom_command(
  OUTPUT ${AMPLEXA_MANUAL} ${AMPLEXA_MANUAL}.gz
  COMMAND ${CMAKE_COMMAND} -E env --unset=AMPLEXA_MODULE LC_ALL=C.UTF-8
          ${AMPLEXA_HELP2MAN} --no-info --section=1
          "--name=edge-adaptive upscaling of pictures and video"
          --include=${CMAKE_CURRENT_SOURCE_DIR}/share/amplexa.h2m
          --output=${AMPLEXA_MANUAL} $<TARGET_FILE:amplexa>
  COMMAND ${CMAKE_COMMAND} -DMANUAL=${AMPLEXA_MANUAL} -P ${CMAKE_CURRENT_SOURCE_DIR}/share/finish_manual.cmake
  # Compressed as Debian installs manual pages; -n leaves the time out.
  COMMAND gzip -9nf -k ${AMPLEXA_MANUAL}
  DEPENDS amplexa ${CMAKE_CURRENT_SOURCE_DIR}/share/amplexa.h2m ${CMAKE_CURRENT_SOURCE_DIR}/share/finish_manual.cmake
  COMMENT "Making the manual page amplexa.1 from amplexa --help"
  VERBATIM)
add_custom_target(amplexa_manual ALL DEPENDS ${AMPLEXA_MANUAL} ${AMPLEXA_MANUAL}.gz)

install(TARGETS amplexa RUNTIME DESTINATION bin)
# The tool looks for it in ../lib/amplexa from its own directory.
install(TARGETS grandel2 LIBRARY DESTINATION lib/amplexa PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${AMPLEXA_MANUAL}.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/share/amplexa.bash-completion
        DESTINATION share/bash-completion/completions RENAME amplexa)
# The copyright file: the licence, then where the detail stage's learned tables come from.
set(AMPLEXA_PROVENANCE ${CMAKE_SOURCE_DIR}/src/enhance/detail/detail_tables_provenance.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${AMPLEXA_PROVENANCE})
file(READ ${CMAKE_SOURCE_DIR}/LICENSE AMPLEXA_LICENCE_TEXT)
file(READ ${AMPLEXA_PROVENANCE} AMPLEXA_PROVENANCE_TEXT)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
  "${AMPLEXA_LICENCE_TEXT}\nLearned tables of the detail stage\n----------------------------------\n\n${AMPLEXA_PROVENANCE_TEXT}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION share/doc/amplexa)

# --- the Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME amplexa)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Amplexa developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edge-adaptive upscaling of pictures and video")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Amplexa upscales pictures (PNG, JPEG, WebP, TIFF), YUV4MPEG2 streams and\n"
  "video files edge-adaptively: each frame is resampled once with a kernel for\n"
  "flat areas and once with a sharper one for edges, blended by an\n"
  "edge-strength map, with optional noise reduction, sharpening, deblurring and\n"
  "jaggy reduction. The package holds the command-line tool amplexa and the\n"
  "filter module it hosts, the same one the AviUtl plug-in is built from.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# amplexa_VERSION_ARCH.deb, the architecture as dpkg names it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the tool and the module link, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
include(CPack)
