# veltra_suite_tests(<target> [TIMEOUT <s>] [GROUP <n>] [LABELS <l>...]
#                    [ENVIRONMENT <e>...]):
# registers one ctest test per GoogleTest suite of the program, named
# <target>.<suite>, which runs the suite's tests in one process
# (--gtest_filter=<suite>.*). With GROUP n, the suites that test_costs.cmake
# does not list as long run n to a process instead, in a test named
# <target>.<first suite>+<number of the others>.
#
# One process per test case made every case pay the start-up of the
# sanitizer runtime (a fifth of a second each, thousands of cases); one
# process per suite pays it once per suite while ctest still runs the suites
# in parallel and reports a failing suite by name (its output names the case).
# A sanitized unit test program still takes 0.1 to 0.35 processor seconds to
# start and to check for leaks at its exit (registering its globals with the
# address sanitizer, the leak scan): over about 650 short suites, two minutes
# of processor time, which the groups of short suites save while the long ones
# keep a process each and start first.
#
# The suites are listed when ctest starts (the program's --gtest_list_tests),
# so a rebuilt program needs no new configure step.
function(veltra_suite_tests target)
  cmake_parse_arguments(ARG "" "TIMEOUT;GROUP" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_GROUP)
    set(ARG_GROUP 1)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(veltra_program \"$<TARGET_FILE:${target}>\")
set(veltra_target \"${target}\")
set(veltra_timeout \"${ARG_TIMEOUT}\")
set(veltra_group \"${ARG_GROUP}\")
set(veltra_labels \"${ARG_LABELS}\")
set(veltra_environment \"${ARG_ENVIRONMENT}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/suite_tests_add.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
