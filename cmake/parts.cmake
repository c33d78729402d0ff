# The parts that need a tool of their own: the page (REZU_WEB: emscripten and
# node) and the MS-DOS run module (REZU_DOS: nasm). Each setting is AUTO, ON
# or OFF. AUTO builds the part when its tools are found, and looks for them
# again at every configure, so a folder configured before they were installed
# takes them in later. ON stops the configure when a tool is missing: a build
# that must have the part never leaves it out unsaid. OFF leaves it out.
#
# rezu_part(VAR DOC MISSING...): MISSING, the Debian packages of the tools not
# found (none: all are there). Sets VAR_BUILT to ON or OFF.
function(rezu_part var doc)
  set(missing ${ARGN})
  set(${var} AUTO CACHE STRING "${doc}: AUTO (when its tools are found), ON or OFF")
  # A folder configured when the setting was a plain option keeps its value.
  set_property(CACHE ${var} PROPERTY TYPE STRING)
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${var}}" value)
  list(JOIN missing " " packages)
  if(value STREQUAL "AUTO")
    set(built ON)
    if(missing)
      set(built OFF)
      message(STATUS "${doc} is left out: ${packages} not installed (${var}=AUTO)")
    endif()
  elseif(value MATCHES "^(ON|YES|TRUE|Y|1)$")
    if(missing)
      message(FATAL_ERROR "${var} is ON but ${packages} not installed: apt-get install ${packages}, or configure with -D${var}=AUTO")
    endif()
    set(built ON)
  elseif(value MATCHES "^(OFF|NO|FALSE|N|0)$")
    set(built OFF)
    message(STATUS "${doc} is left out (${var}=OFF)")
  else()
    message(FATAL_ERROR "${var} must be AUTO, ON or OFF; '${${var}}' is not")
  endif()
  set(${var}_BUILT ${built} PARENT_SCOPE)
endfunction()
