# cmake -P check.cmake: checks KORVEL_TEST_TIME_SCALE from the environment
# and prints the scale in millionths; a bad value is refused with a message
# on a line of its own and a non-zero exit status.
include(${CMAKE_CURRENT_LIST_DIR}/time_scale.cmake)
korvel_time_scale(micro err "$ENV{KORVEL_TEST_TIME_SCALE}")
if(err)
  message(NOTICE "${err}")
  message(FATAL_ERROR "bad time scale")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${micro})
