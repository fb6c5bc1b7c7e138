# The learning tests run learned strategies over small models written in the
# tests, so they link the compiler and the model loader; the library never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_compiler veltra_qova_checking)
endif()
