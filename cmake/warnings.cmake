# The warnings every target is compiled with, host, page and MS-DOS alike.
# -Wshadow: the core's module-wide names (v, factor, ...) are easy to hide
# with a local of the same name; -Wconversion: every narrowing is meant.
set(REZU_WARNINGS -Wall -Wextra -Wshadow -Wconversion)
# clang's -Wconversion also takes in sign changes, which g++ leaves out for
# C++; the two compilers are held to the same list.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND REZU_WARNINGS -Wno-sign-conversion)
endif()
