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
  file(GLOB _web_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/web/* ${CMAKE_SOURCE_DIR}/platform/emulated/*
     ${CMAKE_SOURCE_DIR}/web/*)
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
    DEPENDS ${REZU_CORE_SOURCES} ${_web_sources} ${CMAKE_SOURCE_DIR}/render/speaker_render.cpp
            ${CMAKE_SOURCE_DIR}/tools/encode.cpp ${CMAKE_SOURCE_DIR}/tools/mel_match.cpp ${CMAKE_SOURCE_DIR}/tools/mel_kernels.cpp ${CMAKE_SOURCE_DIR}/tools/parallel.cpp
            ${CMAKE_SOURCE_DIR}/tools/record.cpp ${CMAKE_SOURCE_DIR}/tools/info_text.cpp ${CMAKE_SOURCE_DIR}/tools/render_record.cpp
            ${CMAKE_SOURCE_DIR}/tools/core_header.cpp ${CMAKE_SOURCE_DIR}/cmake/sources.cmake
            ${CMAKE_SOURCE_DIR}/tools/mel_objective.cpp ${CMAKE_SOURCE_DIR}/tools/mel_search.cpp ${CMAKE_SOURCE_DIR}/tools/search_schedule.cpp
            ${CMAKE_SOURCE_DIR}/render/speaker_render.h ${CMAKE_SOURCE_DIR}/tools/web/tool_api.cpp
            ${CMAKE_SOURCE_DIR}/voice/record_format.h ${CMAKE_SOURCE_DIR}/tools/record.h
            ${CMAKE_SOURCE_DIR}/platform/linux/memory_text.h
            ${CMAKE_SOURCE_DIR}/tools/pause_gate.cpp ${CMAKE_SOURCE_DIR}/tools/noise_clean.cpp ${CMAKE_SOURCE_DIR}/tools/sound_levels.cpp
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
