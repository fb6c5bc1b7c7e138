# The pipeline's tests compile small models written in the tests (the stage
# tests compare successors with a reference), so they link the compiler and
# the model loader; the library itself never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_compiler veltra_qova_checking)
endif()
# The pipeline's allocation tests count through the model tests' replacement of
# operator new (one replacement per program).
if(TARGET ${name}_tests)
  target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src/model/expr/test_allocation_counter.cpp)
endif()
