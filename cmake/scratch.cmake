# One scratch directory per build for the temporary files of every test.
# TMPDIR points there (TMP and TEMP too, though wine sets its own for the
# Windows programs); the
# scratch_prepare test empties it before the first test and the
# nothing_left_behind test fails after the last one if anything is left in it.
set(ZUV_SCRATCH_DIR ${PROJECT_BINARY_DIR}/scratch)

# Puts every test defined so far in the calling directory under the scratch
# directory: call it at the end of each CMakeLists.txt that adds tests.
function(zuv_tests_use_scratch)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(NOT tests)
    return()
  endif()
  set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED zuv_scratch)
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    TMPDIR=set:${ZUV_SCRATCH_DIR} TMP=set:${ZUV_SCRATCH_DIR} TEMP=set:${ZUV_SCRATCH_DIR})
endfunction()

function(zuv_add_scratch_checks)
  set(script ${PROJECT_SOURCE_DIR}/cmake/scratch_check.cmake)
  add_test(NAME scratch_prepare
    COMMAND ${CMAKE_COMMAND} -DDIR=${ZUV_SCRATCH_DIR} -DMODE=prepare -P ${script})
  add_test(NAME nothing_left_behind
    COMMAND ${CMAKE_COMMAND} -DDIR=${ZUV_SCRATCH_DIR} -DMODE=check -P ${script})
  set_tests_properties(scratch_prepare PROPERTIES FIXTURES_SETUP zuv_scratch)
  set_tests_properties(nothing_left_behind PROPERTIES FIXTURES_CLEANUP zuv_scratch)
endfunction()
