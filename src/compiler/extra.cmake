# The compiler's tests load and type-check small models written in the tests,
# so they link the model loader; the library itself never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_qova_checking)
endif()
