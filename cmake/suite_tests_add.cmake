# Included by ctest (see SuiteTests.cmake): lists the suites of one test
# program and adds a test per suite. A program that cannot list its tests
# (missing, or crashing at start) gets one failing test that says so.
if(NOT EXISTS "${veltra_program}")
  add_test("${veltra_target}.NOT_BUILT" "${veltra_program}")
  return()
endif()
execute_process(COMMAND "${veltra_program}" --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 120
                ERROR_QUIET)
if(NOT listed EQUAL 0)
  add_test("${veltra_target}.LISTING_FAILED" "${veltra_program}" --gtest_list_tests)
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in column 0 and end their name with "."; a typed or
  # parameterised suite may add "  # TypeParam = ..." after it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${veltra_target}.${suite}")
    add_test("${name}" "${veltra_program}" "--gtest_filter=${suite}.*")
    set_tests_properties("${name}" PROPERTIES TIMEOUT "${veltra_timeout}")
    veltra_test_cost("${name}")
    if(veltra_labels)
      set_tests_properties("${name}" PROPERTIES LABELS "${veltra_labels}")
    endif()
    if(veltra_environment)
      set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${veltra_environment}")
    endif()
  endif()
endforeach()
