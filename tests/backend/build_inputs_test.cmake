# The configure-time check of the built-in origin, run as `cmake -P` on each case.
#   cmake -DORVANE_SOURCE_DIR=<source> -P build_inputs_test.cmake
# With ORIGIN set, it checks that one value (a failure ends this cmake with an error).
include("${ORVANE_SOURCE_DIR}/backend/cmake/embed_build_inputs.cmake")

if(DEFINED ORIGIN)
  orvane_check_default_origin("${ORIGIN}")
  return()
endif()

set(accepted
  "https://dist.orvanegame.net"
  "https://a-b.cdefghijklm.pqr"
  "https://0.123456789012345.6")
set(refused
  "https://patch.orvanegame.net"
  "http://dist.orvanegame.net"
  "HTTPS://dist.orvanegame.net"
  "https://dist.orvanegame.ne"
  "https://dist.orvanegame.net/"
  "https://dist.orvanegame.n:1"
  "https://distorvanegamenet12"
  "https://dist.orvane.game.ne"
  "https://dist..orvanegame.net"
  "https://-ist.orvanegame.net"
  "https://dist.orvanegam-.net"
  "https://dist.orvane_ame.net"
  "https:// ist.orvanegame.net"
  "")

set(failures 0)
foreach(origin IN LISTS accepted refused)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DORVANE_SOURCE_DIR=${ORVANE_SOURCE_DIR}" "-DORIGIN=${origin}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  list(FIND accepted "${origin}" index)
  set(problem "")
  if(index GREATER -1)
    if(NOT rc EQUAL 0)
      set(problem "was refused: ${err}")
    endif()
  elseif(rc EQUAL 0)
    set(problem "was accepted")
  elseif(NOT err MATCHES "ORVANE_DEFAULT_ORIGIN: .*it must be \"https://\" then a host name of 19 characters")
    set(problem "was refused without the form in its message: ${err}")
  endif()
  if(problem)
    message(SEND_ERROR "\"${origin}\" ${problem}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} origin case(s) failed")
endif()
