# The compiler's tests load and type-check small models written in the tests,
# so they link the model loader; the library itself never does.
if(TARGET ${name}_tests)
  target_link_libraries(${name}_tests PRIVATE veltra_qova_checking)
endif()

# External model functions are called through libffi.
target_link_libraries(veltra_compiler PUBLIC PkgConfig::FFI)

# A small shared library for the external-function tests; its path reaches the
# tests as EXT_TEST_LIB.
if(TARGET ${name}_tests)
  add_library(veltra_ext_test_lib SHARED ${CMAKE_CURRENT_LIST_DIR}/testlib/ext_test_lib.c)
  set_target_properties(veltra_ext_test_lib PROPERTIES C_VISIBILITY_PRESET default)
  add_dependencies(${name}_tests veltra_ext_test_lib)
  target_compile_definitions(${name}_tests PRIVATE EXT_TEST_LIB="$<TARGET_FILE:veltra_ext_test_lib>")
endif()
