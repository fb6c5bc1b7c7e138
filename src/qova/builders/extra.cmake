# The statement builder tests load a small shared library of external
# functions. It is built into a folder of its own, which the tests configure as
# a library search directory (and, for the working-directory case, change to).
if(TARGET ${name}_tests)
  add_library(qova_builders_ext_functions SHARED ${src_dir}/testdata/builder_ext.c)
  set_target_properties(qova_builders_ext_functions PROPERTIES
    OUTPUT_NAME builder_ext
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qova_builders_testdata)
  add_dependencies(${name}_tests qova_builders_ext_functions)
  target_compile_definitions(${name}_tests PRIVATE
    VELTRA_BUILDER_EXT_DIR="$<TARGET_FILE_DIR:qova_builders_ext_functions>"
    VELTRA_BUILDER_EXT_FILE="$<TARGET_FILE_NAME:qova_builders_ext_functions>")
endif()
