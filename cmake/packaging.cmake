# What `cmake --install` puts where (the Filesystem Hierarchy Standard, as
# Debian lays it out), and the Debian package made from it by `cpack -G DEB`.

install(TARGETS rezu-tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# `--strip` (and the package) strip as dh_strip does: the compiler's notes
# go too, which CMake's own strip keeps.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/rezu-tool\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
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
# The pages the README links to, beside it as in the source tree.
file(GLOB REZU_DOC_PAGES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/*.md)
install(FILES ${REZU_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)

# The changelog, in Debian's format and compressed as Debian installs it. Its
# newest entry must be this version: the package's history would lie otherwise.
file(STRINGS doc/changelog _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^rezu \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "doc/changelog starts with '${_newest}': give version ${PROJECT_VERSION} an entry first")
endif()
configure_file(doc/changelog ${CMAKE_BINARY_DIR}/package/changelog COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND gzip -9nkf changelog
  DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES cmake/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME rezu)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rezu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the REZU developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-bit speech through an emulated PC speaker")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(_maintainer "REZU developers <rezu@example.org>")
# A build folder configured before the field had an address keeps the old
# default in its cache: that one is replaced, a value given by hand is not.
if(CPACK_DEBIAN_PACKAGE_MAINTAINER STREQUAL "the REZU developers")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_maintainer}" CACHE STRING "" FORCE)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_maintainer}" CACHE STRING "the Maintainer field of the Debian package: Name <address>")
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]*[^<> ] <[^<>@ ]+@[^<> ]+>$")
  message(FATAL_ERROR "CPACK_DEBIAN_PACKAGE_MAINTAINER is '${CPACK_DEBIAN_PACKAGE_MAINTAINER}': "
                      "Debian wants a name and an address, as 'Name <address>'")
endif()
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
