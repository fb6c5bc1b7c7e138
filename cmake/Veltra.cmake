# Helpers shared by every subsystem folder.
#
# veltra_subsystem(<name> <dir> [DEPS <targets>...])
#   Builds the static library veltra_<name> from every .cpp of src/<dir> (and of
#   its sub-folders when RECURSE is given) except
#   the unit tests (*_test.cpp) and main.cpp, and the test executable <name>_tests
#   from the *_test.cpp files beside it. A folder may add generated sources or
#   extra settings in src/<dir>/extra.cmake, which runs after the library and the
#   test executable exist (variables: name, lib, src_dir, test_sources; the test
#   target <name>_tests exists only when test_sources is not empty).

set(VELTRA_WARNINGS -Wall -Wextra)

# Test programs precompile the headers that nearly every test file includes:
# Google Test and the standard headers most of them use. Parsing these once
# instead of once per file is a large part of a clean build of the tests. The
# header is precompiled once, by the target veltra_test_pch, and every test
# program uses that one: they all compile with the same options (they differ
# only in definitions and include folders that the precompiled headers do not
# use; -Winvalid-pch warns if the compiler ever refuses it). A compiler cache
# cannot cache a file compiled against a precompiled header (without settings
# of its own), so a build that runs through ccache goes without: there the
# cache already saves the work.
option(VELTRA_TEST_PCH "Precompile the common headers of every test program" ON)
set(VELTRA_TEST_PCH_HEADERS
  <gtest/gtest.h> <algorithm> <cmath> <functional> <limits> <map> <memory> <random> <set> <sstream>
  <stdexcept> <string> <vector>)

# The libraries precompile the standard headers that most of their files include anyway,
# mostly through the project's own headers (each of these is included, directly or not, by
# 124 to 295 of the libraries' 298 files): parsing them once instead of once per file takes
# an eighth off the time the libraries take to compile (twelve files picked at random,
# compiled one after the other on two idle cores, three times: 56 s without, 49 s with).
# Every library uses the one header made by veltra_lib_pch: they compile with the same
# options (-Winvalid-pch warns if the compiler refuses it). As with the tests' header, a
# build through a compiler cache goes without. Headers the libraries include less often are
# left out: each file still parses those it includes.
# The release preset goes without both precompiled headers: at -O2 GCC 12 warns falsely
# (-Warray-bounds inside std::string) in some files that compile clean without them. The
# debug preset goes without them too: it is the check that every file includes what it uses
# (a precompiled header would hide a standard header a file forgets).
option(VELTRA_LIB_PCH "Precompile the standard headers most library files include" ON)
set(VELTRA_LIB_PCH_HEADERS
  <algorithm> <array> <atomic> <cassert> <cstdint> <cstring> <deque> <functional> <iterator> <limits>
  <list> <map> <memory> <optional> <ostream> <set> <stdexcept> <string> <string_view> <unordered_map>
  <utility> <vector>)

# veltra_shared_pch(<target> <pch> HEADERS ... OPTIONS ... LIBRARIES ...): the target compiles
# with the precompiled header of the OBJECT library <pch>, made once (by the first target that
# asks for it) from HEADERS with OPTIONS, and the usage requirements of LIBRARIES.
function(veltra_shared_pch target pch)
  cmake_parse_arguments(ARG "" "" "HEADERS;OPTIONS;LIBRARIES" ${ARGN})
  if(NOT TARGET ${pch})
    add_library(${pch} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_compile_options(${pch} PRIVATE ${ARG_OPTIONS})
    target_link_libraries(${pch} PRIVATE ${ARG_LIBRARIES})
    target_precompile_headers(${pch} PRIVATE ${ARG_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
endfunction()

# veltra_library_pch(<target>): the library compiles with the precompiled standard headers.
function(veltra_library_pch target)
  if(NOT VELTRA_LIB_PCH OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    return()
  endif()
  veltra_shared_pch(${target} veltra_lib_pch HEADERS ${VELTRA_LIB_PCH_HEADERS} OPTIONS ${VELTRA_WARNINGS})
endfunction()

# Extra compile options of the test programs' own files (not of the libraries
# they test). The ci preset compiles them with -Og, as it compiles the
# libraries: a test file is mostly long functions of assertions, which -O1
# with the sanitizers takes a third longer to compile, while the time the
# tests run is spent in the libraries. (Having the address sanitizer call its
# checks instead of inlining them compiles the test files a fifth faster, but
# the oracles written in the tests then run two to three times slower.)
set(VELTRA_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test programs")

# Extra compile options of the generated grammar and lexer. The grammar's
# parse function is one very large function, and optimising it under the
# sanitizers takes longer than any other file of the build; the ci preset
# compiles it with -Og (the sanitizers stay), as it compiles every library,
# and the release preset as the rest.
set(VELTRA_GRAMMAR_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the generated parser")

# Test programs compiled as unity builds: every VELTRA_TEST_UNITY_BATCH test
# files of a program are compiled as one translation unit (0: one unit per
# file). Each test file includes much the same project headers and
# instantiates much the same Google Test and standard templates; a batch pays
# for them once. The ci preset sets a batch size. In such a build the names a
# test file keeps to itself (anonymous namespaces, static functions, macros)
# share a translation unit with the other files of its batch, so they must not
# clash with those of any other test file of the same program: give a file's
# helpers and fixtures names of their own (a clash is a compile error of the
# unity file, which names both definitions).
set(VELTRA_TEST_UNITY_BATCH 0 CACHE STRING
  "Test files of a test program compiled together as one unity unit (0: off)")

# Libraries compiled as unity builds: every VELTRA_LIB_UNITY_BATCH files of a library are
# compiled as one translation unit (0: one unit per file). A library file spends half to two
# thirds of its time parsing headers that the other files of its library parse too; a batch
# parses them once. The ci and release presets set a batch size (the release libraries take a
# third of the processor time they took file by file); the debug preset, which compiles every
# file alone without precompiled headers, is the check that each file includes what it uses. As with the tests, the names
# a file keeps to itself (anonymous namespaces, static functions, macros, file-scope using
# directives) then share a unit with the other files of its batch: a helper that two files of
# a library need is written once, in a header of the library, and a file's own helpers have
# names no other file of the library gives to something else (a clash of the same signature
# is a compile error; an overload under the same name would be chosen silently, so none is
# left). A macro a file defines for itself is undefined at its end.
set(VELTRA_LIB_UNITY_BATCH 0 CACHE STRING
  "Library files compiled together as one unity unit (0: off)")

# veltra_test_program(<target> [NO_UNITY] [GROUPED] [UNSANITIZED]): the settings
# every test program shares: the extra options, the precompiled headers and the
# unity batches above (NO_UNITY: one unit per file, for a program whose files
# share helper names; GROUPED: one unit per group that veltra_unity_group
# names, for a program whose files share some helper names, and any file of no
# group alone). UNSANITIZED, in a sanitizer build: the program is
# compiled and linked without the sanitizers, for a program that links none of
# the project's libraries and only drives a sanitized program from outside
# (the end-to-end tests talk to the server over pipes; the server keeps every
# check). The sanitizers' instrumentation is about half the time it takes to
# compile a test file, and a process without them starts and exits at once.
# A unity batch hides a test file that does not include what it uses when
# another file of its batch includes it first; the debug preset, which
# compiles every file alone, then fails. VELTRA_CHECK_TEST_FILES_ALONE adds,
# for every test program built in batches, a syntax check of each of its files
# on its own (no code is generated: the target <program>_alone, through
# cmake/syntax_only.sh), so that the ci preset fails on such a file too.
option(VELTRA_CHECK_TEST_FILES_ALONE "Check that every test file of a unity-built program compiles alone" OFF)

function(veltra_test_program target)
  cmake_parse_arguments(ARG "NO_UNITY;GROUPED;UNSANITIZED" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${VELTRA_TEST_COMPILE_OPTIONS})
  set(pch veltra_test_pch)
  set(extra_options "")
  if(ARG_UNSANITIZED AND VELTRA_SANITIZE)
    # Comes after the sanitizer options of the whole build, so it wins.
    set(extra_options -fno-sanitize=all)
    target_compile_options(${target} PRIVATE ${extra_options})
    target_link_options(${target} PRIVATE ${extra_options})
    # A precompiled header is used only with the sanitizer options it was made with.
    set(pch veltra_test_pch_unsanitized)
  endif()
  if(VELTRA_TEST_PCH AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    # Compiled with the options of every test program (warnings, test
    # options, Google Test's definitions).
    veltra_shared_pch(${target} ${pch} HEADERS ${VELTRA_TEST_PCH_HEADERS}
      OPTIONS ${VELTRA_WARNINGS} ${VELTRA_TEST_COMPILE_OPTIONS} ${extra_options}
      LIBRARIES GTest::gtest GTest::gmock)
  endif()
  if(VELTRA_TEST_UNITY_BATCH GREATER 0 AND NOT ARG_NO_UNITY)
    if(ARG_GROUPED)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
    else()
      set_target_properties(${target} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${VELTRA_TEST_UNITY_BATCH})
    endif()
    # GCC takes the test files included by a unity unit for headers and warns
    # that a test class derives from a fixture of the file's anonymous
    # namespace, which is sound in a source file.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    set_property(GLOBAL APPEND PROPERTY VELTRA_UNITY_TEST_PROGRAMS ${target})
  endif()
endfunction()

# veltra_unity_group(<target> <group> <files>...): the files (of the current
# folder) are compiled together as one unity unit of the GROUPED test program
# <target>, in a build with unity batches. A file may be in one group only, and
# every file named must be one of the program's.
function(veltra_unity_group target group)
  get_target_property(sources ${target} SOURCES)
  foreach(file IN LISTS ARGN)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(NOT path IN_LIST sources)
      message(FATAL_ERROR "unity group ${group} of ${target}: ${file} is not a file of the program")
    endif()
    get_source_file_property(taken ${path} UNITY_GROUP)
    if(taken)
      message(FATAL_ERROR "unity group ${group} of ${target}: ${file} is in group ${taken} already")
    endif()
    set_source_files_properties(${path} PROPERTIES UNITY_GROUP ${target}_${group})
  endforeach()
endfunction()

# veltra_check_test_files_alone(): called once every target exists (the end
# of the top-level list file), when the files-alone check is on. Each file is
# checked with the options, definitions, include folders and libraries of its
# test program, as the program compiles it outside a batch.
function(veltra_check_test_files_alone)
  if(NOT VELTRA_CHECK_TEST_FILES_ALONE)
    return()
  endif()
  get_property(programs GLOBAL PROPERTY VELTRA_UNITY_TEST_PROGRAMS)
  foreach(target IN LISTS programs)
    # The batches take the files in the program's order, VELTRA_TEST_UNITY_BATCH at a time,
    # leaving out those compiled on their own anyway (SKIP_UNITY_BUILD_INCLUSION); the groups
    # of a GROUPED program take the files of each group in that order, and a file of no group
    # is compiled on its own. The first file of a batch or group is compiled as if alone
    # (nothing of its unit comes before it), so only the others need the check.
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    get_target_property(mode ${target} UNITY_BUILD_MODE)
    set(checked "")
    set(position 0)
    set(groups_begun "")
    foreach(source IN LISTS sources)
      get_source_file_property(alone ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
      if(alone)
        continue()
      endif()
      if(mode STREQUAL "GROUP")
        get_source_file_property(group ${source} TARGET_DIRECTORY ${target} UNITY_GROUP)
        if(NOT group)
          continue()
        elseif(group IN_LIST groups_begun)
          list(APPEND checked ${source})
        else()
          list(APPEND groups_begun ${group})
        endif()
        continue()
      endif()
      math(EXPR index "${position} % ${VELTRA_TEST_UNITY_BATCH}")
      if(NOT index EQUAL 0)
        list(APPEND checked ${source})
      endif()
      math(EXPR position "${position} + 1")
    endforeach()
    if(NOT checked)
      continue()
    endif()
    add_library(${target}_alone OBJECT ${checked})
    set_target_properties(${target}_alone PROPERTIES
      UNITY_BUILD OFF
      CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax_only.sh)
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      get_target_property(values ${target} ${property})
      if(values)
        set_property(TARGET ${target}_alone APPEND PROPERTY ${property} ${values})
      endif()
    endforeach()
    get_target_property(pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(pch)
      target_precompile_headers(${target}_alone REUSE_FROM ${pch})
    endif()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/SuiteTests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/test_costs.cmake)

function(veltra_subsystem name dir)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  set(src_dir ${PROJECT_SOURCE_DIR}/src/${dir})
  if(ARG_RECURSE)
    file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS ${src_dir}/*.cpp)
  else()
    file(GLOB all_sources CONFIGURE_DEPENDS ${src_dir}/*.cpp)
  endif()
  set(lib_sources "")
  set(test_sources "")
  foreach(f IN LISTS all_sources)
    get_filename_component(base ${f} NAME)
    if(base MATCHES "_test\\.cpp$" OR base MATCHES "^test_.*\\.cpp$")
      list(APPEND test_sources ${f})
    elseif(NOT base STREQUAL "main.cpp")
      list(APPEND lib_sources ${f})
    endif()
  endforeach()
  set(lib veltra_${name})
  add_library(${lib} STATIC ${lib_sources} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${lib} PRIVATE ${VELTRA_WARNINGS})
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS})
  veltra_library_pch(${lib})
  if(VELTRA_LIB_UNITY_BATCH GREATER 0)
    set_target_properties(${lib} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${VELTRA_LIB_UNITY_BATCH})
    # GCC takes the files a unity unit includes for headers and warns that a type of the
    # library uses a type of a file's anonymous namespace, which is sound in a source file.
    target_compile_options(${lib} PRIVATE -Wno-subobject-linkage)
  endif()
  if(VELTRA_BUILD_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    target_compile_options(${name}_tests PRIVATE ${VELTRA_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
    veltra_test_program(${name}_tests)
    veltra_suite_tests(${name}_tests LABELS unit GROUP 12
      ENVIRONMENT "VELTRA_TEST_DATA=${PROJECT_SOURCE_DIR}/tests")
  endif()
  if(EXISTS ${src_dir}/extra.cmake)
    include(${src_dir}/extra.cmake)
  endif()
endfunction()

# Benchmark programs whose files keep helpers under the same names (kZones, zones, kIntegers).
set(VELTRA_BENCH_FILES_APART bench_dbm bench_pipeline)

# veltra_bench(<name> <sources> <libs>...): one Google Benchmark program.
function(veltra_bench name sources)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VELTRA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
  if(VELTRA_RUN_BENCH_AS_TESTS)
    # A build that only runs each benchmark once as a test (the ci preset)
    # compiles the benchmark programs' own files like the test programs' ones;
    # figures come from the release preset, where this list is empty.
    target_compile_options(${name} PRIVATE ${VELTRA_TEST_COMPILE_OPTIONS})
    if(VELTRA_SANITIZE)
      # The benchmark's own files go without the sanitizers' instrumentation, which is
      # about half the time it takes to compile them; the libraries it links keep theirs,
      # and the program still links the sanitizers' runtime that those need. A benchmark
      # drives the libraries and measures; what runs in the libraries is checked as in
      # every test. (An inline function of a library header that the benchmark's file
      # also compiles may be taken from that file by the linker, uninstrumented.) The
      # files learn from VELTRA_BENCH_LINKS_SANITIZERS that they run under the sanitizers
      # (bench/bench_sizes.h): their sizes shrink, and no allocator is wrapped.
      target_compile_options(${name} PRIVATE -fno-sanitize=all)
      target_compile_definitions(${name} PRIVATE VELTRA_BENCH_LINKS_SANITIZERS)
    endif()
    # In a build with unity batches the files of a benchmark program are compiled as one unit
    # (each has seven at most): the 44 files took 161 processor seconds one by one, 103 in the
    # 23 units. The programs in VELTRA_BENCH_FILES_APART keep helpers of the same name in
    # several of their files, and compile one unit per file.
    if(VELTRA_TEST_UNITY_BATCH GREATER 0 AND NOT name IN_LIST VELTRA_BENCH_FILES_APART)
      set_target_properties(${name} PROPERTIES
        UNITY_BUILD ON
        UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${VELTRA_TEST_UNITY_BATCH})
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
      set_property(GLOBAL APPEND PROPERTY VELTRA_UNITY_TEST_PROGRAMS ${name})
    endif()
    add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.001)
    set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 600)
    veltra_test_cost(${name})
  endif()
endfunction()
