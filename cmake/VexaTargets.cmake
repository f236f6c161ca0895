# Target helpers shared by every folder.
#
# vexa_library(NAME SOURCES ... [DEPS project-libs...] [LIBS external...])
#   A static library. With VEXA_TSAN / VEXA_FUZZ it also gets NAME_tsan and
#   NAME_fuzz variants (built only when a test or fuzzer needs them), because
#   ThreadSanitizer and libFuzzer need every linked object instrumented alike.
# vexa_test(NAME LABELS ... SOURCES ... [DEPS ...] [LIBS ...] [TSAN] [NO_GTEST_MAIN]
#           [ENVIRONMENT ...] [TIMEOUT s])
#   A GoogleTest executable whose cases are registered with CTest, labelled.
#   TSAN adds a ThreadSanitizer build of the same test (label "tsan").
# vexa_fuzzer(NAME LABELS ... SOURCES ... [DEPS ...] [LIBS ...] [SECONDS n] [ARGS ...])
#   A libFuzzer target, run by CTest for a bounded time; ARGS are passed to
#   the run (-max_len where the input has a bound of its own).
# vexa_bench(NAME SOURCES ... [DEPS ...] [LIBS ...])
#   A benchmark program, run by scripts/bench.

include_guard(GLOBAL)

option(VEXA_WERROR "Treat compiler warnings as errors (the CI's GCC build)" OFF)
set(VEXA_WARNINGS -Wall -Wextra)
# GCC 12 reports overlapping copies inside libstdc++'s string concatenation
# when optimising, a false positive of that version; other versions keep the
# warning, which does catch real aliasing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VEXA_WARNINGS -Wno-restrict)
endif()
if(VEXA_WERROR)
  list(APPEND VEXA_WARNINGS -Werror)
endif()
set(VEXA_MAIN_SAN "")
if(VEXA_SANITIZE)
  set(VEXA_MAIN_SAN -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
set(VEXA_VARIANTS "")
if(VEXA_TSAN)
  list(APPEND VEXA_VARIANTS tsan)
endif()
if(VEXA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND VEXA_VARIANTS fuzz)
  set(VEXA_FUZZ_ENABLED ON)
endif()
set(VEXA_FLAGS_tsan -fsanitize=thread -fno-omit-frame-pointer)
set(VEXA_FLAGS_fuzz -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)

function(_vexa_apply target flags)
  target_compile_options(${target} PRIVATE ${VEXA_WARNINGS} ${flags})
  target_link_options(${target} PRIVATE ${flags})
endfunction()

function(_vexa_interface_flags target flags)
  # Static libraries pass their sanitizer to whoever links them.
  target_link_options(${target} INTERFACE ${flags})
endfunction()

function(vexa_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_LIBS})
  _vexa_apply(${name} "${VEXA_MAIN_SAN}")
  _vexa_interface_flags(${name} "${VEXA_MAIN_SAN}")
  foreach(v IN LISTS VEXA_VARIANTS)
    add_library(${name}_${v} STATIC EXCLUDE_FROM_ALL ${A_SOURCES})
    target_include_directories(${name}_${v} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    set(deps ${A_DEPS})
    list(TRANSFORM deps APPEND _${v})
    target_link_libraries(${name}_${v} PUBLIC ${deps} ${A_LIBS})
    _vexa_apply(${name}_${v} "${VEXA_FLAGS_${v}}")
    _vexa_interface_flags(${name}_${v} "${VEXA_FLAGS_${v}}")
  endforeach()
endfunction()

find_package(GTest QUIET)
include(GoogleTest)

function(_vexa_test_target target labels sources deps libs env timeout nomain flags)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${deps} ${libs} GTest::gtest GTest::gmock)
  if(NOT nomain)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  _vexa_apply(${target} "${flags}")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_PREFIX "${target}."
    TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT ${timeout})
  # Discovery flattens list-valued properties, so labels and environment are
  # set by a script that CTest reads after the discovered list.
  # No test writes to the machine's journal: the system log goes to one file
  # of the build tree (a test that checks its lines captures them itself).
  set(env "VEXA_SYSLOG_FILE=${PROJECT_BINARY_DIR}/tests-system-log.txt" ${env})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${script}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${env}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

function(vexa_test name)
  cmake_parse_arguments(A "TSAN;NO_GTEST_MAIN" "TIMEOUT" "LABELS;SOURCES;DEPS;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  _vexa_test_target(${name} "${A_LABELS}" "${A_SOURCES}" "${A_DEPS}" "${A_LIBS}"
                    "${A_ENVIRONMENT}" ${A_TIMEOUT} "${A_NO_GTEST_MAIN}" "${VEXA_MAIN_SAN}")
  if(A_TSAN AND VEXA_TSAN)
    set(deps ${A_DEPS})
    list(TRANSFORM deps APPEND _tsan)
    set(env ${A_ENVIRONMENT} "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
    _vexa_test_target(${name}_tsan "${A_LABELS};tsan" "${A_SOURCES}" "${deps}" "${A_LIBS}" "${env}"
                      ${A_TIMEOUT} "${A_NO_GTEST_MAIN}" "${VEXA_FLAGS_tsan}")
  endif()
endfunction()

function(vexa_fuzzer name)
  cmake_parse_arguments(A "" "SECONDS" "LABELS;SOURCES;DEPS;LIBS;ARGS" ${ARGN})
  if(NOT VEXA_FUZZ_ENABLED)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  set(deps ${A_DEPS})
  list(TRANSFORM deps APPEND _fuzz)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps} ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS} -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  file(MAKE_DIRECTORY ${corpus})
  # malloc_limit_mb catches a length field that would make us allocate its claim.
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${A_SECONDS} -rss_limit_mb=2048
           -malloc_limit_mb=256 -timeout=10 -print_final_stats=1 ${A_ARGS} ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS};fuzz" TIMEOUT ${A_SECONDS}0)
endfunction()

function(vexa_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${A_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${VEXA_WARNINGS})
  set_property(GLOBAL APPEND PROPERTY VEXA_BENCHES ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benches)
endfunction()
