# Run by ctest when it reads the tests: each test's limit in seconds, as
# written for an idle machine, times KORVEL_TEST_TIME_SCALE of the
# environment ctest runs in, so that a changed value needs no new configure.
# A bad value leaves the limits as written, and the time_scale test, which
# every test requires, fails with its message.
include(${CMAKE_CURRENT_LIST_DIR}/time_scale.cmake)
korvel_time_scale(micro err "$ENV{KORVEL_TEST_TIME_SCALE}")
if(NOT err)
  # korvel_time_limits: "<test>=<seconds>" pairs; unit tests, found by test
  # discovery, share one limit.
  foreach(pair IN LISTS korvel_time_limits)
    string(REGEX REPLACE "=.*" "" name "${pair}")
    string(REGEX REPLACE ".*=" "" seconds "${pair}")
    if(name STREQUAL "<unit>")
      set(name ${korvel_unit_tests})
    endif()
    if(name)
      korvel_scaled_seconds(s ${seconds} ${micro})
      set_tests_properties(${name} PROPERTIES TIMEOUT ${s})
    endif()
  endforeach()
endif()
