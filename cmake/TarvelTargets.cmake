# Helpers that give every tarvel target the same layout and flags:
#   <folder>/include/tarvel/...   public headers
#   <folder>/src/**.cpp           sources (private headers beside them)
#   <folder>/tests/*.cpp          one GoogleTest executable per library

function(tarvel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # libstdc++ 12's std::stable_sort uses its own std::get_temporary_buffer, deprecated
    # since C++17, and clang reports that at our call sites.
    target_compile_options(${target} PRIVATE -Wno-deprecated-declarations)
  endif()
  if(TARVEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tarvel_library(<name> [PUBLIC <deps>...] [PRIVATE <deps>...])
function(tarvel_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    tarvel_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# tarvel_tests(<library> [LIBS <extra libs>...] [PROPERTIES <ctest properties>...])
# Builds <library>_tests from tests/*.cpp; each GoogleTest case becomes a ctest test.
function(tarvel_tests lib)
  if(NOT TARVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  tarvel_warnings(${lib}_tests)
  gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${lib} ${ARG_PROPERTIES})
endfunction()

# tarvel_bench(<name> SOURCES <files>... LIBS <libs>...): a Google Benchmark executable.
function(tarvel_bench name)
  if(NOT TARVEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  tarvel_warnings(${name})
endfunction()

# tarvel_fuzz(<name> SOURCES <files>... LIBS <libs>...): a libFuzzer target, built in
# TARVEL_FUZZ builds only, into <build>/fuzzers/ where scripts/fuzz.sh finds it.
function(tarvel_fuzz name)
  if(NOT TARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  tarvel_warnings(${name})
  add_dependencies(tarvel_fuzzers ${name})
endfunction()

# tarvel_fuzz_seeds(<name> SOURCES <files>... LIBS <libs>...): a program that writes the
# seed corpus of some fuzz targets, `<program> <dir>` giving <dir>/<fuzz target>/<seed>,
# built into <build>/fuzz-seeds/ beside them.
function(tarvel_fuzz_seeds name)
  if(NOT TARVEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/utils/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-seeds)
  tarvel_warnings(${name})
  add_dependencies(tarvel_fuzzers ${name})
endfunction()
