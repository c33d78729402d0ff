# The core's sources and folders, and the emulated PC's that Linux and the
# page share: one list for the host build and the page's emscripten build.
get_filename_component(_rezu_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The core: written once, compiled for the platform whose pc_target.h it sees.
set(REZU_CORE_SOURCES
  ${_rezu_root}/driver/command_line.cpp
  ${_rezu_root}/voice/loader.cpp
  ${_rezu_root}/voice/header.cpp
  ${_rezu_root}/timing/speed_probe.cpp
  ${_rezu_root}/timing/refine.cpp
  ${_rezu_root}/playback/player.cpp
  ${_rezu_root}/playback/stop_handler.cpp
  ${_rezu_root}/platform/clib.cpp)
set(REZU_CORE_DIRS)
foreach(d driver voice timing playback platform)
  list(APPEND REZU_CORE_DIRS ${_rezu_root}/${d})
endforeach()

# The emulated PC: its timeline, vectors, keyboard buffer and port. Each host
# gives the services of host_services.h beside it.
set(REZU_EMULATED_DIR ${_rezu_root}/platform/emulated)
set(REZU_EMULATED_SOURCES)
foreach(f timeline interrupts keyboard port61)
  list(APPEND REZU_EMULATED_SOURCES ${REZU_EMULATED_DIR}/${f}.cpp)
endforeach()
