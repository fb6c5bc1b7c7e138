# The document tests load a small shared library of external functions, built
# into a folder of its own. The tests open it by its full path and by the path
# without the ".so" suffix, which only the loader's retry finds.
if(TARGET ${name}_tests)
  add_library(qova_document_ext_functions SHARED ${src_dir}/testdata/ext_functions.c)
  set_target_properties(qova_document_ext_functions PROPERTIES
    OUTPUT_NAME ext_functions
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qova_document_testdata)
  add_dependencies(${name}_tests qova_document_ext_functions)
  target_compile_definitions(${name}_tests PRIVATE
    VELTRA_EXT_FUNCTIONS_LIBRARY="$<TARGET_FILE:qova_document_ext_functions>"
    VELTRA_EXT_FUNCTIONS_STEM="$<TARGET_FILE_DIR:qova_document_ext_functions>/libext_functions")
endif()
