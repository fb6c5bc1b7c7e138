# The game tests solve small games written in the tests, so they link the
# compiler and the model loader; the library itself never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_compiler veltra_qova_checking)
endif()
# These two test files define helpers under names that other game test files
# use too (Game, Case, StoppingJob), so they stay out of the unity batches of
# the test program until their helpers get names of their own.
if(TARGET ${name}_tests)
  set_source_files_properties(${src_dir}/kolu_model_checker_test.cpp ${src_dir}/kolu_property_builder_test.cpp
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
# The property test of strategy boundaries as a program of its own, built only on request: the
# release stage of scripts/test runs it on many generated games at -O2, and compiling the other
# 37 test files there at -O2 would cost about 420 processor seconds.
if(TARGET ${name}_tests)
  add_executable(games_boundary_tests EXCLUDE_FROM_ALL ${src_dir}/strategy_boundaries_test.cpp)
  target_compile_options(games_boundary_tests PRIVATE ${VELTRA_WARNINGS})
  target_link_libraries(games_boundary_tests PRIVATE ${lib} veltra_compiler veltra_qova_checking
    GTest::gtest GTest::gmock GTest::gtest_main)
  veltra_test_program(games_boundary_tests NO_UNITY)
endif()
# The property test of strategies of every objective kind, likewise a program of its own for runs
# of a few hundred games at -O2 (VELTRA_OBJECTIVE_GAMES).
if(TARGET ${name}_tests)
  add_executable(games_objective_tests EXCLUDE_FROM_ALL ${src_dir}/strategy_objectives_test.cpp)
  target_compile_options(games_objective_tests PRIVATE ${VELTRA_WARNINGS})
  target_link_libraries(games_objective_tests PRIVATE ${lib} veltra_compiler veltra_qova_checking
    GTest::gtest GTest::gmock GTest::gtest_main)
  veltra_test_program(games_objective_tests NO_UNITY)
endif()
