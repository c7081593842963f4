# SPDX-License-Identifier: MIT
find_package(GTest REQUIRED)
include(GoogleTest)

# hostdxe_test(NAME SOURCES <files...> LIBS <libs...>): a GoogleTest binary
# whose tests are registered with CTest one by one, and once more as one run
# of the whole binary in shuffled order (NAME.whole-shuffled), so that state
# one test leaves behind in the process (a driver global, a host singleton)
# fails the tests after it, and files left in the temporary directory fail
# the run. The seed is printed; rerun a failure with
# NAME --gtest_shuffle --gtest_random_seed=SEED.
function(hostdxe_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} uefi hostdxe_warnings GTest::gmock
                                        GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  add_test(NAME ${name}.whole-shuffled
           COMMAND ${CMAKE_SOURCE_DIR}/tests/support/run-whole-shuffled $<TARGET_FILE:${name}>)
  # The longest run of the suite: start it first.
  set_tests_properties(${name}.whole-shuffled PROPERTIES TIMEOUT 1200 COST 1000)
endfunction()

# Every fuzz target: the fuzzing service's build script builds just these.
if(HOSTDXE_FUZZ)
  add_custom_target(fuzzers)
endif()

# hostdxe_fuzzer(NAME SOURCES <files...> LIBS <libs...> CORPUS <dir>): a
# libFuzzer target, built only in fuzzing builds, with a short CTest run from
# its seed corpus. Longer runs: scripts/fuzz NAME [SECONDS].
function(hostdxe_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT HOSTDXE_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HOSTDXE_FUZZ_INSTRUMENTATION_FLAGS})
  target_link_options(${name} PRIVATE ${HOSTDXE_FUZZ_ENGINE_FLAGS})
  add_dependencies(fuzzers ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} uefi hostdxe_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus)
  # scripts/fuzz reads the seed corpus from here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${ARG_CORPUS}\n")
  add_test(NAME fuzz.${name}
           COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                   $<TARGET_FILE:${name}> -max_total_time=10 -rss_limit_mb=2048
                   ${work} ${ARG_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED fuzz.${name}.dir)
  add_test(NAME fuzz.${name}.mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
  set_tests_properties(fuzz.${name}.mkdir PROPERTIES FIXTURES_SETUP fuzz.${name}.dir)
endfunction()
