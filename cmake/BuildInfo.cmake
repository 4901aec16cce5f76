# Captures, at configure time, the texts that the program writes into every
# snapshot: the build description (this build's configuration), the patch list
# and the revision record. The texts are embedded as byte arrays so that no
# quote or backslash in a branch name or path can break the generated source.
set(KORVEL_BUILDINFO_SOURCE ${CMAKE_BINARY_DIR}/generated/buildinfo.cpp)

find_package(Git QUIET)
function(korvel_git out)
  set(val "")
  if(GIT_FOUND AND EXISTS ${CMAKE_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE val ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(${out} "${val}" PARENT_SCOPE)
endfunction()

korvel_git(KORVEL_GIT_BRANCH rev-parse --abbrev-ref HEAD)
korvel_git(KORVEL_GIT_HASH rev-parse HEAD)
korvel_git(KORVEL_GIT_REMOTE config --get remote.origin.url)
# The remote address is printed and stored in every snapshot: drop credentials.
string(REGEX REPLACE "^([A-Za-z][A-Za-z0-9+.-]*://)[^/]*@" "\\1" KORVEL_GIT_REMOTE "${KORVEL_GIT_REMOTE}")
string(TIMESTAMP KORVEL_BUILD_DATE "%Y-%m-%d %H:%M:%S")
set(KORVEL_PATCH_DIR "")

if(EXISTS ${CMAKE_SOURCE_DIR}/.git/HEAD)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/.git/HEAD)
  if(EXISTS ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/.git/logs/HEAD)
  endif()
endif()

# Build description: the configuration file and the settings of this build.
file(READ ${CMAKE_SOURCE_DIR}/CMakeLists.txt KORVEL_MAKEFILE_TEXT)
string(APPEND KORVEL_MAKEFILE_TEXT
  "# Settings of this build\n"
  "# NDIM=3\n# NPRE=8\n# NVECTOR=32\n# SOLVER=hydro\n# NVAR=5\n# MPI=1\n"
  "# CMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}\n"
  "# CMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}\n"
  "# KORVEL_CHECK_BOUNDS=${KORVEL_CHECK_BOUNDS}\n")
set(KORVEL_PATCH_TEXT "no patches\n \n")

function(korvel_bytes out text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()
korvel_bytes(B_DATE "${KORVEL_BUILD_DATE}")
korvel_bytes(B_PATCHDIR "${KORVEL_PATCH_DIR}")
korvel_bytes(B_REPO "${KORVEL_GIT_REMOTE}")
korvel_bytes(B_BRANCH "${KORVEL_GIT_BRANCH}")
korvel_bytes(B_HASH "${KORVEL_GIT_HASH}")
korvel_bytes(B_MAKEFILE "${KORVEL_MAKEFILE_TEXT}")
korvel_bytes(B_PATCHES "${KORVEL_PATCH_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/buildinfo.cpp.in ${KORVEL_BUILDINFO_SOURCE} @ONLY)
