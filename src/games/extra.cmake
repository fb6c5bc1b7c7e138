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
