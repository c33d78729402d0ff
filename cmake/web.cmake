# The page (target `web`): the run module and the tool's record code built
# with emscripten into build/web/, beside the page's own files.
find_program(REZU_EMCMAKE emcmake)
find_program(REZU_NODE node)
set(_missing)
if(NOT REZU_EMCMAKE)
  list(APPEND _missing emscripten)
endif()
if(NOT REZU_NODE)
  list(APPEND _missing nodejs)
endif()
rezu_part(REZU_WEB "the page (target web, build/web)" ${_missing})
# A sanitizer build leaves it out unless asked: the plain build tries the page.
string(TOUPPER "${REZU_WEB}" _web)
if(REZU_SANITIZE AND _web STREQUAL "AUTO" AND REZU_WEB_BUILT)
  set(REZU_WEB_BUILT OFF)
  message(STATUS "the page (target web, build/web) is left out of a sanitizer build (REZU_WEB=AUTO)")
endif()

if(REZU_WEB_BUILT)
  set(REZU_WEB_DIR ${CMAKE_BINARY_DIR}/web)
  set(_wasm ${CMAKE_BINARY_DIR}/web-wasm)
  # Debian's emscripten runs its JavaScript tools with node and Debian's node modules.
  set(_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  # Every source the page is built from, and every header in the folders it
  # includes from: the same lists as the host build's, so that a file added to
  # a library rebuilds the page without being named here too.
  set(_web_dirs ${REZU_CORE_DIRS} ${REZU_RECORD_DIRS} ${REZU_ENCODER_DIRS} ${CMAKE_SOURCE_DIR}/tools/web
      ${CMAKE_SOURCE_DIR}/platform/web ${CMAKE_SOURCE_DIR}/platform/web/compat ${REZU_EMULATED_DIR})
  set(_web_globs)
  foreach(d ${_web_dirs})
    list(APPEND _web_globs ${d}/*.h ${d}/*.cpp)
  endforeach()
  file(GLOB _web_sources CONFIGURE_DEPENDS ${_web_globs} ${CMAKE_SOURCE_DIR}/platform/web/compat/*
       ${CMAKE_SOURCE_DIR}/platform/linux/memory_text.h ${CMAKE_SOURCE_DIR}/platform/web/CMakeLists.txt)
  set(_web_inputs ${REZU_CORE_SOURCES} ${REZU_RECORD_SOURCES} ${REZU_ENCODER_SOURCES} ${_web_sources}
      ${CMAKE_SOURCE_DIR}/render/speaker_render.cpp ${CMAKE_SOURCE_DIR}/cmake/sources.cmake)
  list(REMOVE_DUPLICATES _web_inputs)
  # The page offers a self-playing program for MS-DOS when the build makes its run module.
  set(REZU_WEB_DOS false)
  if(TARGET dos)
    set(REZU_WEB_DOS true)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/web/settings.js.in ${REZU_WEB_DIR}/settings.js @ONLY)
  add_custom_command(
    OUTPUT ${_wasm}/rezu-run.wasm ${_wasm}/rezu-tool.wasm ${_wasm}/rezu-run.js ${_wasm}/rezu-tool.js
    COMMAND ${_env} emcmake cmake -S ${CMAKE_SOURCE_DIR}/platform/web -B ${_wasm} -DCMAKE_BUILD_TYPE=Release
            -DREZU_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DREZU_GENERATED_DIR=${CMAKE_BINARY_DIR}/generated
            -DREZU_VOICE_OFFSET=${REZU_VOICE_OFFSET} > /dev/null
    COMMAND ${_env} ${CMAKE_COMMAND} --build ${_wasm} --parallel 4
    # The inner build leaves an output it did not need to relink as old as
    # it was: touched, it no longer reads as older than what changed.
    COMMAND ${CMAKE_COMMAND} -E touch ${_wasm}/rezu-run.wasm ${_wasm}/rezu-tool.wasm ${_wasm}/rezu-run.js
            ${_wasm}/rezu-tool.js
    DEPENDS ${_web_inputs}
    COMMENT "Building the run module and the record code for WebAssembly"
    VERBATIM)
  # The page's own files; its script is a module for each job.
  set(_page index.html style.css tool-worker.js run-worker.js sw.js
      app.js state.js messages.js words.js open.js pictures.js sound.js run.js
      keys.js share.js downloads.js make.js mic.js kept.js)
  # The record's layout and ranges come from the header the tool and the core
  # read, written out by a host program, never retyped.
  add_executable(rezu_record_format_js ${CMAKE_SOURCE_DIR}/tools/web/record_format_js.cpp)
  target_compile_options(rezu_record_format_js PRIVATE ${REZU_WARNINGS})
  target_link_libraries(rezu_record_format_js PRIVATE rezu_tool_lib)
  add_custom_command(OUTPUT ${REZU_WEB_DIR}/record-format.js
    COMMAND rezu_record_format_js ${REZU_WEB_DIR}/record-format.js
    DEPENDS rezu_record_format_js VERBATIM)
  set(_copied ${REZU_WEB_DIR}/record-format.js)
  foreach(f ${_page})
    add_custom_command(OUTPUT ${REZU_WEB_DIR}/${f}
      COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/${f} ${REZU_WEB_DIR}/${f}
      DEPENDS ${CMAKE_SOURCE_DIR}/web/${f} VERBATIM)
    list(APPEND _copied ${REZU_WEB_DIR}/${f})
  endforeach()
  set(_dos_copy)
  set(_dos_target)
  if(TARGET dos)
    set(_dos_copy COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/dos/REZU.EXE ${REZU_WEB_DIR}/REZU.EXE)
    set(_dos_target dos)
  endif()
  add_custom_target(web ALL
    COMMAND ${CMAKE_COMMAND} -E copy ${_wasm}/rezu-run.wasm ${_wasm}/rezu-run.js ${_wasm}/rezu-tool.wasm
            ${_wasm}/rezu-tool.js ${REZU_WEB_DIR}/
    # The page bundles self-playing programs from the Linux run module (and the DOS one).
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:rezu> ${REZU_WEB_DIR}/rezu-linux
    ${_dos_copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/examples/hello.rec ${REZU_WEB_DIR}/hello.rec
    DEPENDS ${_wasm}/rezu-run.wasm ${_wasm}/rezu-tool.wasm ${_copied} rezu ${_dos_target}
    VERBATIM)
endif()
