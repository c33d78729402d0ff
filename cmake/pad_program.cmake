# Strips the run module as dh_strip strips a program (symbols, and the
# compiler's notes that nothing reads), then pads it with zero bytes to the
# voice offset. Stripped here, before the padding: a strip afterwards would
# cut the padding off.
if(STRIP)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note "${FILE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "strip failed on ${FILE}")
  endif()
endif()
file(SIZE "${FILE}" size)
if(size GREATER OFFSET)
  math(EXPR fits "(${size} + 65535) / 65536 * 65536")
  message(FATAL_ERROR "The run module is ${size} bytes, more than the voice offset ${OFFSET}: "
                      "a record appended to it would not be found. Make the program smaller, or configure "
                      "this build with a larger offset, e.g. -DREZU_VOICE_OFFSET=${fits} (its self-playing "
                      "programs then differ from a release's).")
endif()
math(EXPR pad "${OFFSET} - ${size}")
if(pad GREATER 0)
  execute_process(COMMAND truncate -s ${OFFSET} "${FILE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not pad ${FILE} to ${OFFSET} bytes")
  endif()
endif()
