# The grammar and the lexer are generated at build time by bison and flex and
# compiled, with relaxed warnings, into a library of their own that the parser
# library links. The generated code calls back into the parser library (parse
# state, keywords, positions, messages), so the two name each other; CMake
# repeats such a pair of static libraries on the link line.
set(parser_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/qova_parser_generated)
file(MAKE_DIRECTORY ${parser_gen_dir})

BISON_TARGET(qova_grammar ${src_dir}/grammar.y ${parser_gen_dir}/grammar.cpp
  DEFINES_FILE ${parser_gen_dir}/grammar.hpp
  COMPILE_FLAGS "-Wno-other")
FLEX_TARGET(qova_lexer ${src_dir}/lexer.l ${parser_gen_dir}/lexer.cpp)
ADD_FLEX_BISON_DEPENDENCY(qova_lexer qova_grammar)

add_library(${lib}_generated STATIC ${BISON_qova_grammar_OUTPUTS} ${FLEX_qova_lexer_OUTPUTS})
target_include_directories(${lib}_generated PRIVATE ${parser_gen_dir} ${PROJECT_SOURCE_DIR}/src)
target_compile_options(${lib}_generated PRIVATE -w ${VELTRA_GRAMMAR_COMPILE_OPTIONS})
# The parse function keeps its fixed stacks (about 0.8 MB) in its own frame;
# scope poisoning of that frame under AddressSanitizer costs a shadow-memory
# remap at every reduction and makes sanitized parses several times slower.
# The generated code has no scoped locals worth checking, so it goes without.
if(VELTRA_SANITIZE)
  target_compile_options(${lib}_generated PRIVATE -fno-sanitize-address-use-after-scope)
endif()
target_link_libraries(${lib}_generated PUBLIC veltra_qova_builders ${lib})
target_link_libraries(${lib} PUBLIC ${lib}_generated)

# The parser tests import functions from a small shared library of their own,
# built into a folder that the tests give the builder as its search directory.
if(TARGET ${name}_tests)
  add_library(qova_parser_ext_functions SHARED ${src_dir}/testdata/parser_ext.c)
  set_target_properties(qova_parser_ext_functions PROPERTIES
    OUTPUT_NAME parser_ext
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/qova_parser_testdata)
  add_dependencies(${name}_tests qova_parser_ext_functions)
  target_compile_definitions(${name}_tests PRIVATE
    VELTRA_PARSER_EXT_DIR="$<TARGET_FILE_DIR:qova_parser_ext_functions>"
    VELTRA_PARSER_EXT_FILE="$<TARGET_FILE_NAME:qova_parser_ext_functions>")
endif()
