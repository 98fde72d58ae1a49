# Helpers that give every tarvel target the same layout and flags:
#   <folder>/include/tarvel/...   public headers
#   <folder>/src/**.cpp           sources (private headers beside them)
#   <folder>/tests/*.cpp          one GoogleTest executable per library
#
# Build cost: every library and test executable is compiled in unity batches: a few sources
# merged into one translation unit, so shared headers and their templates are compiled once
# per batch, and a file-local name two files share no longer compiles (NO_UNITY opts out).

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

# tarvel_test_code(<target>): marks a target as test code (tests and benchmarks, which CI
# compiles but never runs; scripts/bench.sh builds them in a Release tree). In the sanitizer
# tree test code is compiled at -O0 (still under both sanitizers, asserts on): GoogleTest's
# expanded assertions are half of a cold build, and the code they run is the libraries', which
# keep the tree's level; -O0 compiles them in an eighth less time than -Og.
function(tarvel_test_code target)
  if(TARVEL_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(TARVEL_FUZZ)
    # Coverage is what the fuzzer steers by, in the libraries and the fuzz targets; in test code
    # it would only cost a quarter of each file's compile.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    # GCC's optimiser takes a test's std::variant moves for reads of a member it never set.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
endfunction()

# tarvel_unity(<target> [<file>...]): merge <target>'s sources in small batches (see the
# README's developer notes for the rule this puts on file-local names); the files named keep
# their own translation unit: a long pole, or one whose macros a batch cannot hold (batches
# already keep apart files that share a file-local name).
# The batch files include their sources by paths relative to themselves, so two checkouts
# with the same build layout compile the same bytes and share the compiler cache (CMake's
# own unity files name the sources by absolute path). A source with compile options,
# definitions or include directories of its own is batched only with sources that have the
# same ones.
function(tarvel_unity target)
  if(TARVEL_UNITY)
    # At the end of the folder, once its per-file settings are made (the arguments are
    # spelled out now: a deferred call reads variables when it runs).
    set(args "[[${target}]]")
    foreach(f ${ARGN})
      string(APPEND args " [[${f}]]")
    endforeach()
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tarvel_unity_batches ${args})")
  endif()
endfunction()

function(tarvel_unity_batches target)
  set(own)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    list(APPEND own ${abs})
  endforeach()
  get_target_property(srcs ${target} SOURCES)
  # Sources without settings of their own form the batches "batch_<k>"; those with the same
  # settings (a warning GCC 12 gives falsely in each of them, say) form theirs, "batch_<n>_<k>",
  # which carry those settings: every file compiles with the options it would have alone.
  set(settings COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
  set(groups)
  set(keys)
  foreach(f ${srcs})
    if(NOT f MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(abs ${f} ABSOLUTE)
    if(abs IN_LIST own)
      continue()
    endif()
    set(key "")
    foreach(prop ${settings})
      get_source_file_property(value ${f} ${prop})
      if(value)
        string(APPEND key "${prop}=${value}|")
      endif()
    endforeach()
    if(key STREQUAL "")
      set(group plain)
    else()
      list(FIND keys "${key}" n)
      if(n LESS 0)
        list(LENGTH keys n)
        list(APPEND keys "${key}")
        set(group_${n})
        foreach(prop ${settings})
          get_source_file_property(value_${n}_${prop} ${f} ${prop})
        endforeach()
      endif()
      set(group ${n})
    endif()
    list(APPEND group_${group} ${abs})
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
    endif()
  endforeach()
  foreach(group IN LISTS groups)
    set(batched ${group_${group}})
    list(LENGTH batched count)
    if(count LESS 2)
      continue()
    endif()
    set_source_files_properties(${batched} PROPERTIES HEADER_FILE_ONLY ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # In a batch every source is an included file, and GCC takes a class there that holds
      # an anonymous-namespace type for one a header defines, so it warns on correct code.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(NOT group STREQUAL "plain")
      foreach(prop ${settings})
        if(value_${group}_${prop})
          set_property(GLOBAL PROPERTY TARVEL_UNITY_${target}_${group}_${prop} "${value_${group}_${prop}}")
        endif()
      endforeach()
    endif()
    # The batches themselves are formed at the end of the configure, for every target at once.
    list(JOIN batched "|" joined)
    set_property(GLOBAL APPEND PROPERTY TARVEL_UNITY_REQUESTS "${target}\t${CMAKE_CURRENT_BINARY_DIR}\t${joined}\t${group}")
  endforeach()
endfunction()

# Which batch each source joins: in order, up to TARVEL_UNITY_BATCH per batch, and never two
# sources that define one file-local name (scripts/unity_names.py): in one translation unit
# such names would clash, or worse, overload each other and change which one a call picks.
# One run of the script for the whole tree.
function(tarvel_unity_form)
  get_property(requests GLOBAL PROPERTY TARVEL_UNITY_REQUESTS)
  if(NOT requests)
    return()
  endif()
  list(JOIN requests "\n" text)
  set(request ${CMAKE_BINARY_DIR}/unity/requests.txt)
  file(WRITE ${request} "${text}\n")
  execute_process(COMMAND ${TARVEL_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/unity_names.py --assign
                          ${TARVEL_UNITY_BATCH} ${request}
                  OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "scripts/unity_names.py could not form the unity batches: ${rc}")
  endif()
  string(REPLACE "\n" ";" answers "${answer}")
  foreach(request ${requests})
    list(POP_FRONT answers assignment)
    string(REPLACE "\t" ";" fields "${request}")
    list(GET fields 0 target)
    list(GET fields 1 binary_dir)
    list(GET fields 2 joined)
    list(GET fields 3 group)
    if(group STREQUAL "plain")
      set(prefix batch_)
    else()
      set(prefix batch_${group}_)
    endif()
    string(REPLACE "|" ";" batched "${joined}")
    string(REPLACE "," ";" assignment "${assignment}")
    set(dir ${binary_dir}/unity/${target})
    set(count 0)
    foreach(abs ${batched})
      list(POP_FRONT assignment k)
      file(RELATIVE_PATH rel ${dir} ${abs})
      string(APPEND content_${k} "#include \"${rel}\"\n")
      if(k GREATER_EQUAL count)
        math(EXPR count "${k} + 1")
      endif()
    endforeach()
    set(batch_files)
    math(EXPR last "${count} - 1")
    foreach(k RANGE ${last})
      file(CONFIGURE OUTPUT ${dir}/${prefix}${k}.cpp CONTENT "${content_${k}}")
      list(APPEND batch_files ${dir}/${prefix}${k}.cpp)
      unset(content_${k})
    endforeach()
    target_sources(${target} PRIVATE ${batch_files})
    if(NOT group STREQUAL "plain")
      foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_property(value GLOBAL PROPERTY TARVEL_UNITY_${target}_${group}_${prop})
        if(value)
          set_source_files_properties(${batch_files} TARGET_DIRECTORY ${target} PROPERTIES ${prop} "${value}")
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
if(TARVEL_UNITY)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarvel_unity_form)
endif()

# tarvel_library(<name> [NO_UNITY] [OWN_UNIT <src>...] [PUBLIC <deps>...] [PRIVATE <deps>...])
# OWN_UNIT: sources compiled on their own, outside the unity batches (see tarvel_unity).
function(tarvel_library name)
  cmake_parse_arguments(ARG "NO_UNITY" "" "OWN_UNIT;PUBLIC;PRIVATE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    tarvel_warnings(${name})
    if(NOT ARG_NO_UNITY)
      tarvel_unity(${name} ${ARG_OWN_UNIT})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# tarvel_tests(<library> [NO_UNITY] [OWN_UNIT <test source>...] [LIBS <extra libs>...]
#              [SHARDS <n> | PER_CASE] [PROPERTIES <ctest properties>...])
# Builds <library>_tests from tests/*.cpp, run by ctest in shards (tarvel_gtest).
function(tarvel_tests lib)
  if(NOT TARVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_UNITY;PER_CASE" "SHARDS" "OWN_UNIT;LIBS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${lib}_tests ${srcs})
  target_include_directories(${lib}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_LIBS} GTest::gmock tarvel_test_main)
  tarvel_warnings(${lib}_tests)
  if(NOT ARG_NO_UNITY)
    tarvel_unity(${lib}_tests ${ARG_OWN_UNIT})
  endif()
  if(ARG_PER_CASE)
    set(per_case PER_CASE)
  endif()
  tarvel_gtest(${lib}_tests ${per_case} SHARDS ${ARG_SHARDS} PROPERTIES LABELS ${lib} ${ARG_PROPERTIES})
endfunction()

# tarvel_gtest(<executable> [SHARDS <n>] [PROPERTIES <ctest properties>...])
# Registers a GoogleTest executable with ctest as <n> shards (GoogleTest's own sharding), not
# one ctest test per case: every start of a sanitizer-built executable costs a second or more
# of loading and set-up, which over two thousand cases was most of the suite's time. A failing
# shard prints its whole GoogleTest output, which names the failing cases.
# A COST property (about the seconds one shard takes) makes ctest start the long executables
# first: without it a fresh tree runs them in the order they are defined, and the desktop
# executables, defined last, ran alone at the end.
set(TARVEL_TEST_SHARDS 4 CACHE STRING "Processes each test executable is split into under ctest")
# PER_CASE keeps one ctest test per case, for an executable whose cases cannot share a process.
function(tarvel_gtest exe)
  cmake_parse_arguments(ARG "PER_CASE" "SHARDS" "PROPERTIES" ${ARGN})
  tarvel_test_code(${exe})
  if(ARG_PER_CASE)
    include(GoogleTest)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS ${TARVEL_TEST_SHARDS})
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(name ${exe}/${i})
    add_test(NAME ${name} COMMAND ${exe})
    if(ARG_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${ARG_PROPERTIES})
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
                         "GTEST_TOTAL_SHARDS=set:${ARG_SHARDS};GTEST_SHARD_INDEX=set:${i}")
  endforeach()
endfunction()

# tarvel_allocator(<target>): the executable allocates through jemalloc where the tree has it
# (not in the sanitizer and fuzz trees), so that benchmarks measure what the program runs on.
function(tarvel_allocator target)
  if(TARVEL_JEMALLOC)
    target_link_libraries(${target} PRIVATE ${TARVEL_JEMALLOC})
  endif()
endfunction()

# tarvel_bench(<name> SOURCES <files>... [OWN_UNIT <files>...] LIBS <libs>...): a Google
# Benchmark executable. OWN_UNIT: files of SOURCES that the sanitizer tree compiles on their
# own, outside the batches of every benchmark's files (one that includes Xlib, say).
function(tarvel_bench name)
  if(NOT TARVEL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;OWN_UNIT;LIBS" ${ARGN})
  if(TARVEL_SANITIZE)
    # The sanitizer tree only keeps benchmarks compiling: it never runs them, and linking
    # forty-odd executables of a few hundred megabytes each cost CI minutes and most of its
    # disk. scripts/bench.sh links and runs them in a Release tree.
    # A benchmark's own files are compiled once here; a file of another benchmark, or of a
    # library or test outside the benchmark folders, is compiled there. Most benchmarks are one
    # file, so they are all compiled as one target, tarvel_benchmarks, in unity batches, with
    # the include directories and definitions of them all: a translation unit each cost the
    # shared headers forty times over. <name> keeps the settings later calls give it.
    set(sources)
    foreach(f ${ARG_SOURCES})
      get_filename_component(abs ${f} ABSOLUTE)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      get_property(compiled GLOBAL PROPERTY TARVEL_BENCH_SOURCES)
      if(rel MATCHES "(^|/)bench/" AND NOT abs IN_LIST compiled)
        list(APPEND sources ${abs})
        set_property(GLOBAL APPEND PROPERTY TARVEL_BENCH_SOURCES ${abs})
      endif()
    endforeach()
    if(NOT sources)
      return()
    endif()
    add_library(${name} OBJECT ${sources})
    set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY ON)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_sources(tarvel_benchmarks PRIVATE ${sources})
    foreach(f ${ARG_OWN_UNIT})
      get_filename_component(abs ${f} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY TARVEL_BENCH_OWN_UNITS ${abs})
    endforeach()
    target_link_libraries(tarvel_benchmarks PRIVATE ${ARG_LIBS} benchmark::benchmark)
    target_include_directories(tarvel_benchmarks PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(tarvel_benchmarks PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    # Options a file is given in its own folder (a warning GCC 12 gives falsely) go with it.
    string(JOIN "]] [[" quoted ${sources})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL tarvel_bench_file_options [[${quoted}]])")
    return()
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
    tarvel_allocator(${name})
  endif()
  tarvel_warnings(${name})
  tarvel_test_code(${name})
endfunction()

function(tarvel_bench_file_options)
  foreach(f ${ARGN})
    get_source_file_property(options ${f} COMPILE_OPTIONS)
    if(options)
      set_source_files_properties(${f} TARGET_DIRECTORY tarvel_benchmarks PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()

# tarvel_benchmarks: the sanitizer tree's one target of benchmark code (see tarvel_bench).
if(TARVEL_BUILD_BENCH AND TARVEL_SANITIZE)
  add_library(tarvel_benchmarks OBJECT)
  # Nor does it run their code, so that code compiles without the sanitizers' checks, in a
  # third less time.
  target_compile_options(tarvel_benchmarks PRIVATE -fno-sanitize=all)
  tarvel_warnings(tarvel_benchmarks)
  tarvel_test_code(tarvel_benchmarks)
endif()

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
  if(TARVEL_BUILD_TESTS)
    # In the tree shared with the tests the targets run for seconds over their seeds: their own
    # files need no optimisation, and compile in about half the time without it.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  tarvel_warnings(${name})
  # A target that compiles some files of a library in directly compiles them in one batch.
  tarvel_unity(${name})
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
  tarvel_test_code(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz-seeds)
  tarvel_warnings(${name})
  add_dependencies(tarvel_fuzzers ${name})
endfunction()
