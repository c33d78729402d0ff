# What `cmake --install` puts where (the Filesystem Hierarchy Standard, as
# Debian lays it out), and the Debian package made from it by `cpack -G DEB`.

install(TARGETS rezu-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The run module must stay exactly the padded file: installed as a plain
# program, so that no install step strips it (strip would drop the padding).
install(PROGRAMS $<TARGET_FILE:rezu> DESTINATION ${REZU_INSTALL_PRIVATEDIR})
if(TARGET dos)
  install(FILES ${CMAKE_BINARY_DIR}/dos/REZU.EXE DESTINATION ${CMAKE_INSTALL_DATADIR}/rezu/dos)
endif()
install(FILES examples/hello.rec DESTINATION ${CMAKE_INSTALL_DATADIR}/rezu/examples)
install(FILES completions/rezu-tool DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rezu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the REZU developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-bit speech through an emulated PC speaker")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the REZU developers" CACHE STRING "the Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The summary above is the first line; CPack indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "REZU is a run module that plays digitised one-bit speech through a PC
speaker, here an emulated one whose sound goes to the audio device, a WAV
file or a trace. rezu-tool inspects, renders, encodes, bundles and plays its
voice records. The MS-DOS run module is included when it was built.")
# Runtime dependencies from the shared libraries the programs link, and SDL2,
# which the run module loads only when its audio output opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0 (>= 2.0.4)")
# Strips installed targets only (rezu-tool); the run module is not one.
set(CPACK_STRIP_FILES ON)
include(CPack)
