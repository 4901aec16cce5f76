# Time limits of the tests are written for an idle machine and multiplied by
# KORVEL_TEST_TIME_SCALE (default 1): a positive decimal number, e.g. 4 where
# other work shares the cores. Limits are only ever multiplied, so a hang is
# still caught. Used at configure time, by ctest (apply.cmake) and, through
# check.cmake, by the run scripts and scripts/test.sh.

# korvel_time_scale(<micro> <error> <text>): the scale in millionths from
# <text> (the environment's value; empty means 1), or 0 and the message for
# a value that is not a decimal number from 0.000001 to 999999.
function(korvel_time_scale out err text)
  set(${out} 0 PARENT_SCOPE)
  set(${err} "" PARENT_SCOPE)
  if(text STREQUAL "")
    set(${out} 1000000 PARENT_SCOPE)
    return()
  endif()
  set(bad "KORVEL_TEST_TIME_SCALE='${text}' is not a decimal number from 0.000001 to 999999 (e.g. 4 or 2.5)")
  if(NOT text MATCHES "^([0-9]*)(\\.([0-9]*))?$" OR text STREQUAL ".")
    set(${err} "${bad}" PARENT_SCOPE)
    return()
  endif()
  set(frac "${CMAKE_MATCH_3}000000")
  string(REGEX REPLACE "^0+" "" whole "${CMAKE_MATCH_1}")
  set(whole "0${whole}")
  string(SUBSTRING "${frac}" 0 6 frac)
  string(LENGTH "${whole}" digits)
  if(digits GREATER 7)
    set(${err} "${bad}" PARENT_SCOPE)
    return()
  endif()
  math(EXPR micro "${whole} * 1000000 + ${frac}")
  if(micro LESS_EQUAL 0 OR micro GREATER_EQUAL 1000000000000)
    set(${err} "${bad}" PARENT_SCOPE)
    return()
  endif()
  set(${out} ${micro} PARENT_SCOPE)
endfunction()

# korvel_scaled_seconds(<out> <seconds> <micro>): whole seconds times the
# scale, rounded up, at least 1.
function(korvel_scaled_seconds out seconds micro)
  math(EXPR s "(${seconds} * ${micro} + 999999) / 1000000")
  if(s LESS 1)
    set(s 1)
  endif()
  set(${out} ${s} PARENT_SCOPE)
endfunction()
