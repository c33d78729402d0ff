# The MS-DOS program file must be exactly the voice offset long and start
# with its executable header.
file(SIZE "${FILE}" size)
if(NOT size EQUAL LENGTH)
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "REZU.EXE for MS-DOS is ${size} bytes, not ${LENGTH}")
endif()
file(READ "${FILE}" magic LIMIT 2 HEX)
if(NOT magic STREQUAL "4d5a")
  file(REMOVE "${FILE}")
  message(FATAL_ERROR "REZU.EXE for MS-DOS does not start with its executable header")
endif()
