# Registers an area's test program with CTest.
#
#   qmx_area_tests(<target> [SHARDS <n>] [TIMEOUT <seconds>] [EACH_CASE])
#
# By default the program runs as <n> processes (GoogleTest shards, 4 unless told),
# named <area>.shard<i>: far fewer sanitizer start-ups than one process per case,
# while CTest still spreads the shards over the cores. Every case must therefore pass
# with the others of its shard in one process; a case that needs a process of its
# own forks one (tests/support/child_process.h).
#
# EACH_CASE registers every case of that program on its own, for a program whose
# cases start real tasks on tables each case resets (the executive's): a thread left
# by one case must not meet the next case's fresh tables. -DQMX_TEST_EACH_CASE=ON
# does the same for every program (slower, but CTest then names each case; handy
# with -R while working on one area).
option(QMX_TEST_EACH_CASE "Register every test case with CTest on its own" OFF)

function(qmx_area_tests target)
  cmake_parse_arguments(ARG "EACH_CASE" "SHARDS;TIMEOUT" "" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  # The slowest shard takes about 90 s on two cores: a hung one is stopped at 300 s
  # (and run once more by scripts/test) rather than holding the run for longer.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  if(QMX_TEST_EACH_CASE OR ARG_EACH_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    return()
  endif()
  string(REGEX REPLACE "_tests$" "" area ${target})
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${area}.shard${i} COMMAND ${target} --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${area}.shard${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}"
      TIMEOUT ${ARG_TIMEOUT})
  endforeach()
endfunction()
