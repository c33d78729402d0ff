# A run module longer than the voice offset stops the build with a message
# that names the setting to change.
set(file "${WORK}/too_long.exe")
string(REPEAT "x" 70000 bytes)
file(WRITE "${file}" "${bytes}")
execute_process(COMMAND ${CMAKE_COMMAND} -DFILE=${file} -DOFFSET=43705 -DSTRIP=0 -P ${PAD}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
file(SIZE "${file}" size)
if(rc EQUAL 0 OR NOT size EQUAL 70000)
  message(FATAL_ERROR "a run module of 70000 bytes was accepted (status ${rc}, now ${size} bytes)")
endif()
if(NOT err MATCHES "70000 bytes, more than the voice offset 43705.*-DREZU_VOICE_OFFSET=131072")
  message(FATAL_ERROR "the message does not name a fitting -DREZU_VOICE_OFFSET:\n${err}")
endif()
