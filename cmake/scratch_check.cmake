# The two ends of the test run's scratch directory.
#   cmake -DDIR=<dir> -DMODE=prepare -P scratch_check.cmake   empties it
#   cmake -DDIR=<dir> -DMODE=check -P scratch_check.cmake     fails if anything is in it
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE ${DIR})
  file(MAKE_DIRECTORY ${DIR})
  return()
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${DIR} ${DIR}/*)
if(left)
  list(SORT left)
  list(JOIN left "\n  " text)
  message(FATAL_ERROR "the tests left these in their temporary directory ${DIR}:\n  ${text}")
endif()
message(STATUS "the tests left nothing in ${DIR}")
