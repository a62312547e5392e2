# The project's build conventions, shared by every component.
#
#   lumagrab_library(<target> [STATIC|SHARED|MODULE] SOURCES ... [INCLUDES <dir>...]
#                    [DEPENDS <lib>...] [PRIVATE_DEPENDS <lib>...])
#   lumagrab_test(<target> SOURCES ... [DEPENDS <lib>...] [LABELS <label>...])
#   lumagrab_benchmark(<target> SOURCES ... [DEPENDS <lib>...])
#   lumagrab_fuzzer(<target> SOURCES ... CORPUS <dir> [DEPENDS <lib>...])
#
# Build configurations (one build directory each):
#   LUMAGRAB_SANITIZE=address  AddressSanitizer + UndefinedBehaviorSanitizer (the test build)
#   LUMAGRAB_SANITIZE=thread   ThreadSanitizer; run the tests labelled "concurrency"
#   LUMAGRAB_SANITIZE=none     plain build (release, benchmarks)
#   LUMAGRAB_FUZZ=ON           clang + libFuzzer; builds the target "fuzzers" only
#
# Test labels: "gui" tests need a display (scripts/test runs them under Xvfb);
# "concurrency" tests exercise threads and also run in the ThreadSanitizer build;
# "fuzz" tests replay a fuzzer's corpus.

include_guard(GLOBAL)

set(LUMAGRAB_SANITIZE "address" CACHE STRING "Sanitizers of this build: address, thread or none")
set_property(CACHE LUMAGRAB_SANITIZE PROPERTY STRINGS address thread none)
option(LUMAGRAB_WERROR "Treat compiler warnings as errors" OFF)
option(LUMAGRAB_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(LUMAGRAB_FUZZ_BUDGET 240 CACHE STRING
  "Seconds of search the fuzz tests share: each fuzzer gets its part (at least 5 s), run side by side")

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Line tables alone are enough for sanitizer and crash reports (function, file, line);
# leaving out the descriptions of variables makes a sanitized compile about a sixth
# cheaper and links smaller. The generated code is the same either way. scripts/test
# asks for it.
set(LUMAGRAB_DEBUG_INFO "full" CACHE STRING "Debug information: full, or lines (line tables only)")
set_property(CACHE LUMAGRAB_DEBUG_INFO PROPERTY STRINGS full lines)
if(LUMAGRAB_DEBUG_INFO STREQUAL "lines")
  add_compile_options(-g1)
elseif(NOT LUMAGRAB_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "LUMAGRAB_DEBUG_INFO must be full or lines, not '${LUMAGRAB_DEBUG_INFO}'")
endif()

# Optimisation level of the sanitized builds, when not the build type's (-O2): -O1 compiles
# about a quarter faster. Level-dependent warnings (-Wmaybe-uninitialized, -Warray-bounds and the
# like) come from -O2, so the build that compiles everything keeps it.
set(LUMAGRAB_SANITIZE_OPTIMIZE "" CACHE STRING "Optimisation flag of a sanitized build (e.g. -O1); empty: the build type's")
# The same for the test programs' own sources alone. Tests are most of what a sanitized
# build compiles and the instrumentation makes -O2 dear there, while the code under test
# keeps its level and -O2's warnings; -O1 still runs the flow analysis behind
# -Wmaybe-uninitialized on test code, less deeply inlined.
set(LUMAGRAB_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag of the test programs' sources (e.g. -O1); empty: the build's")

add_compile_options(-Wall -Wextra)
# g++ 12 at -O3 reports overlapping copies inside std::string's own inlined code
# (operator+ and assign) that cannot happen; the warning says nothing about our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(LUMAGRAB_WERROR)
  add_compile_options(-Werror)
endif()

set(_lumagrab_san_flags "")
if(LUMAGRAB_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LUMAGRAB_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  set(_lumagrab_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(-fsanitize=fuzzer-no-link)
elseif(LUMAGRAB_SANITIZE STREQUAL "address")
  set(_lumagrab_san_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(LUMAGRAB_SANITIZE STREQUAL "thread")
  set(_lumagrab_san_flags -fsanitize=thread)
elseif(NOT LUMAGRAB_SANITIZE STREQUAL "none")
  message(FATAL_ERROR "LUMAGRAB_SANITIZE must be address, thread or none, not '${LUMAGRAB_SANITIZE}'")
endif()
if(_lumagrab_san_flags)
  add_compile_options(${_lumagrab_san_flags} -fno-omit-frame-pointer ${LUMAGRAB_SANITIZE_OPTIMIZE})
  add_link_options(${_lumagrab_san_flags})
endif()

find_package(Threads REQUIRED)
find_package(GTest QUIET)
find_package(benchmark QUIET)
include(GoogleTest)

# "fuzzers" builds every fuzz target; "concurrency_tests" every test program that
# holds tests labelled "concurrency", which is all the ThreadSanitizer build needs.
add_custom_target(fuzzers)
add_custom_target(concurrency_tests)

# Outside the fuzz configuration every fuzzer links this replay driver, compiled once.
if(NOT LUMAGRAB_FUZZ)
  add_library(lumagrab_fuzz_replay OBJECT ${CMAKE_CURRENT_LIST_DIR}/FuzzCorpusReplay.cpp)
endif()

function(lumagrab_library target)
  cmake_parse_arguments(ARG "STATIC;SHARED;MODULE" "" "SOURCES;INCLUDES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  elseif(ARG_MODULE)
    set(kind MODULE)
  endif()
  add_library(${target} ${kind} ${ARG_SOURCES})
  foreach(dir IN LISTS ARG_INCLUDES)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${dir}>)
  endforeach()
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS} Threads::Threads)
  # Shared objects sit next to the programs, where LoadLibrary looks first.
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# In the fuzz configuration tests and benchmarks are still declared (so a component's
# further settings on them hold) but left out of the build and of CTest.
function(lumagrab_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  if(NOT TARGET GTest::gtest_main)
    message(FATAL_ERROR "GoogleTest is missing: run scripts/setup")
  endif()
  if(LUMAGRAB_FUZZ)
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(LUMAGRAB_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${LUMAGRAB_TEST_OPTIMIZE})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # gtest_discover_tests cannot carry a list into a test property, so a test program
  # has at most one label; put tests of different kinds in separate programs.
  list(LENGTH ARG_LABELS label_count)
  if(label_count GREATER 1)
    message(FATAL_ERROR "${target}: one label per test program (gui or concurrency)")
  endif()
  set(label unit)
  if(label_count EQUAL 1)
    set(label ${ARG_LABELS})
  endif()
  if(label STREQUAL "concurrency")
    add_dependencies(concurrency_tests ${target})
  endif()
  # Each window test process gets a virtual display of its own, so they run side by
  # side without sharing a screen, focus or clipboard; CTest starts them through it.
  # Given a resource file (scripts/test), CTest hands each one a display of a pool.
  set(resources "")
  if(label STREQUAL "gui")
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/with-xvfb)
    set(resources RESOURCE_GROUPS displays:1)
  endif()
  # Listing a sanitized program's tests can take seconds on a busy machine; the default
  # 5 s limit would fail the whole program's tests.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES LABELS ${label} TIMEOUT 300 ${resources})
endfunction()

# Test helpers that several test programs share, compiled once: an object library a
# test program lists among its DEPENDS, whose objects then join the program as its own
# sources would (static registrations, such as a gtest environment, included). A program
# takes only the helpers it names: an object library's objects do not pass on.
function(lumagrab_test_objects target)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDES;DEPENDS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} GTest::gtest GTest::gmock Threads::Threads)
  foreach(dir IN LISTS ARG_INCLUDES)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  if(LUMAGRAB_FUZZ)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  if(LUMAGRAB_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${LUMAGRAB_TEST_OPTIMIZE})
  endif()
endfunction()

function(lumagrab_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    message(FATAL_ERROR "Google Benchmark is missing: run scripts/setup")
  endif()
  if(LUMAGRAB_FUZZ)
    add_executable(${target} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  else()
    add_executable(${target} ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} benchmark::benchmark Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# A fuzzer is one LLVMFuzzerTestOneInput source. In the fuzz configuration it is a
# libFuzzer program whose test runs the corpus and then a bounded search; in every
# other configuration it is linked with a small driver that replays the corpus, so
# inputs that once crashed keep being checked under the ordinary sanitizers too.
function(lumagrab_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPENDS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "${target}: corpus folder ${corpus} is missing")
  endif()
  if(LUMAGRAB_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(fuzzers ${target})
    add_test(NAME ${target}.corpus COMMAND ${target} -runs=0 ${corpus})
    set_tests_properties(${target}.corpus PROPERTIES LABELS fuzz)
    # The searches are added once every fuzzer is known, to share out the budget.
    set_property(GLOBAL APPEND PROPERTY LUMAGRAB_FUZZERS ${target})
    set_property(GLOBAL APPEND PROPERTY LUMAGRAB_FUZZ_CORPORA ${corpus})
    get_property(deferred GLOBAL PROPERTY LUMAGRAB_FUZZ_SEARCHES_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY LUMAGRAB_FUZZ_SEARCHES_DEFERRED TRUE)
      cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _lumagrab_fuzz_searches)
    endif()
  else()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} lumagrab_fuzz_replay)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    add_test(NAME ${target}.corpus COMMAND ${target} ${corpus})
    set_tests_properties(${target}.corpus PROPERTIES LABELS "unit;fuzz")
  endif()
endfunction()

# One bounded search per fuzzer, LUMAGRAB_FUZZ_BUDGET seconds shared out evenly, so the
# fuzz step keeps its length as fuzzers are added (scripts/fuzz searches for longer).
# The search writes what it finds into the first folder, so that one is in the build
# tree; the seed corpus in the sources is only read. A crash is kept in
# <build>/fuzz/artifacts for adding to the seed corpus.
function(_lumagrab_fuzz_searches)
  get_property(fuzzers GLOBAL PROPERTY LUMAGRAB_FUZZERS)
  get_property(corpora GLOBAL PROPERTY LUMAGRAB_FUZZ_CORPORA)
  list(LENGTH fuzzers count)
  math(EXPR seconds "${LUMAGRAB_FUZZ_BUDGET} / ${count}")
  if(seconds LESS 5)
    set(seconds 5)
  endif()
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz/artifacts/)
  file(MAKE_DIRECTORY ${artifacts})
  # scripts/fuzz reads the fuzzers (name, program, seed corpus) from here for longer searches.
  set(manifest "")
  foreach(target corpus IN ZIP_LISTS fuzzers corpora)
    string(APPEND manifest "${target}\t$<TARGET_FILE:${target}>\t${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/fuzzers.tsv CONTENT "${manifest}")
  foreach(target corpus IN ZIP_LISTS fuzzers corpora)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${target}.corpus)
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${target}.search
             COMMAND $<TARGET_FILE:${target}> -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
                     -artifact_prefix=${artifacts}${target}- ${work} ${corpus})
    set_tests_properties(${target}.search PROPERTIES LABELS fuzz)
  endforeach()
endfunction()
