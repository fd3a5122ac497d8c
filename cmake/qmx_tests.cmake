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

# Unity batches: a test program's sources compile QMX_TEST_UNITY_BATCH at a time in one
# translation unit, which shares GoogleTest's and the fixtures' instantiations between
# them (most of a test file's compile time). Each test file keeps its names to itself
# by putting everything after its includes in `namespace QMX_UNITY_ID { ... }`, a name
# CMake makes unique per file in a batch. QMX_TEST_UNITY_OFF lists programs (area test
# targets such as router_tests) that compile file by file, e.g. while debugging one.
option(QMX_TEST_UNITY "Compile the test programs in unity batches" ON)
set(QMX_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity batch")
set(QMX_TEST_UNITY_OFF "" CACHE STRING "Test programs compiled file by file (;-list of targets)")

# The executive's stand-ins (src/exec/exec_standins.h) bring a few names into the global
# namespace that their owners' headers declare too, so a file that reaches them and a
# file that includes an owner's header cannot share a translation unit: the two kinds
# batch apart (each batch a UNITY_GROUP). A header reaches them when it includes the
# stand-ins or a header that does; the set is worked out here from the sources.
function(qmx_test_standin_headers out)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/tests/*.h)
  set(reaching "exec/exec_standins.h")
  set(grown TRUE)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} lines REGEX "^#include \"")
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${lines}")
    set(included_${header} "${included}")
  endforeach()
  while(grown)
    set(grown FALSE)
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH rel_src ${CMAKE_SOURCE_DIR}/src ${header})
      file(RELATIVE_PATH rel_tests ${CMAKE_SOURCE_DIR}/tests ${header})
      get_filename_component(name ${header} NAME)
      if(rel_src IN_LIST reaching OR rel_tests IN_LIST reaching)
        continue()
      endif()
      foreach(inc IN LISTS included_${header})
        get_filename_component(inc_name ${inc} NAME)
        if(inc IN_LIST reaching OR inc_name IN_LIST reaching)
          # Known by its path from src/ or tests/, and by its bare name for the
          # includes written relative to their own folder.
          list(APPEND reaching ${rel_src} ${rel_tests} ${name})
          set(grown TRUE)
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES reaching)
  set(${out} "${reaching}" PARENT_SCOPE)
endfunction()

function(qmx_test_unity target)
  # Outside a batch the files' namespace is one plain name.
  target_compile_definitions(${target} PRIVATE QMX_UNITY_ID=qmx_test_file)
  if(NOT QMX_TEST_UNITY OR target IN_LIST QMX_TEST_UNITY_OFF)
    return()
  endif()
  get_property(reaching GLOBAL PROPERTY QMX_TEST_STANDIN_HEADERS)
  if(NOT reaching)
    qmx_test_standin_headers(reaching)
    set_property(GLOBAL PROPERTY QMX_TEST_STANDIN_HEADERS "${reaching}")
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(count_standin 0)
  set(count_plain 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
      set(source ${source_dir}/${source})
    endif()
    file(STRINGS ${source} lines REGEX "^#include \"")
    string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${lines}")
    set(kind plain)
    foreach(inc IN LISTS included)
      get_filename_component(inc_name ${inc} NAME)
      if(inc IN_LIST reaching OR inc_name IN_LIST reaching)
        set(kind standin)
        break()
      endif()
    endforeach()
    math(EXPR batch "${count_${kind}} / ${QMX_TEST_UNITY_BATCH}")
    math(EXPR count_${kind} "${count_${kind}} + 1")
    set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${kind}_${batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP UNITY_BUILD_UNIQUE_ID QMX_UNITY_ID)
endfunction()

function(qmx_area_tests target)
  cmake_parse_arguments(ARG "EACH_CASE" "SHARDS;TIMEOUT" "" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 4)
  endif()
  # The slowest shard takes about 90 s on two cores: a hung one is stopped at 300 s
  # (and run once more by scripts/test) rather than holding the run for longer. Each
  # entry takes one of the "modules" scripts/test gives CTest (--resource-spec-file): how
  # many module programs run side by side.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
  qmx_test_unity(${target})
  # Puts the main thread back to the normal policy after every case (see the file).
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/main_thread_policy.cpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/main_thread_policy.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(QMX_TEST_EACH_CASE OR ARG_EACH_CASE)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                         RESOURCE_GROUPS modules:1)
    return()
  endif()
  string(REGEX REPLACE "_tests$" "" area ${target})
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${area}.shard${i} COMMAND ${target} --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${area}.shard${i} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}"
      TIMEOUT ${ARG_TIMEOUT} RESOURCE_GROUPS modules:1)
  endforeach()
endfunction()
