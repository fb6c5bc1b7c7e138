# The statistical tests check queries of small models written in the tests, so
# they link the compiler and the model loader; the library itself never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_compiler veltra_qova_checking)
endif()
# Promises of allocation-free observer steps are checked with the global allocation counter.
if(TARGET ${name}_tests)
  target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/model/expr/test_allocation_counter.cpp)
endif()
