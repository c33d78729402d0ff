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

# The record code: headers read as the run module reads them, the offsets of
# records in files and what is refused as one, rendering, `info`'s text and
# packing the bits; with the core's header reader it is built on. The tool,
# the page and the fuzz build take it from here. Each build adds the folder
# of its own pc_target.h.
set(REZU_RECORD_DIR ${_rezu_root}/record)
set(REZU_RECORD_SOURCES ${_rezu_root}/voice/header.cpp ${_rezu_root}/platform/clib.cpp)
foreach(f record info_text core_header render_record packing refusal)
  list(APPEND REZU_RECORD_SOURCES ${REZU_RECORD_DIR}/${f}.cpp)
endforeach()
set(REZU_RECORD_DIRS ${REZU_RECORD_DIR} ${_rezu_root}/render ${_rezu_root}/driver ${_rezu_root}/voice
    ${_rezu_root}/platform)

# The encoder: sound at the record's rate (and twice it) in, bits or a whole
# record out. prepare/ puts a recording's level right, gates its pauses and
# cleans its noise; mel/ is the search, its objective, schedule and kernels.
# No resampler and no sound files: the front ends bring those. It is built
# on the record code.
set(REZU_ENCODER_DIR ${_rezu_root}/encoder)
set(REZU_ENCODER_DIRS ${REZU_ENCODER_DIR} ${REZU_ENCODER_DIR}/prepare ${REZU_ENCODER_DIR}/mel)
set(REZU_ENCODER_SOURCES)
foreach(f encode parallel prepare/pause_gate prepare/noise_clean prepare/fourier prepare/sound_levels
          mel/mel_match mel/mel_objective mel/mel_search mel/search_schedule mel/mel_kernels)
  list(APPEND REZU_ENCODER_SOURCES ${REZU_ENCODER_DIR}/${f}.cpp)
endforeach()
