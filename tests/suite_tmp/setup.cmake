# cmake -DDIR=<folder> -P setup.cmake: the temporary directory of the tests,
# made empty before the first of them starts.
if(NOT DIR)
  message(FATAL_ERROR "setup.cmake needs -DDIR=<folder>")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
