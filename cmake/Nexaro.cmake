# Build rules shared by every module, test, fuzzer and benchmark.

add_compile_options(-Wall -Wextra -Werror -fno-strict-aliasing)

if(NX_SANITIZE)
  add_compile_options(-fsanitize=${NX_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${NX_SANITIZE})
  if(NX_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

set(NX_FUZZ_ENGINE OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NX_SANITIZE MATCHES "address")
  set(NX_FUZZ_ENGINE ON)
  # Coverage feedback for the parsers inside the SDK libraries, not only for
  # the fuzz targets' own sources.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# nx_sdk_module(<name> [DEPS <libs>...] [SYSLIBS <libs>...])
# One static library nx_<name> from sdk/<name>/src/*.cpp; public headers in
# sdk/<name>/include, private ones beside the sources. nx_<name>_internal adds
# the private headers, for the module's white-box tests, fuzz targets and
# benchmarks only; no library links it.
function(nx_sdk_module name)
  cmake_parse_arguments(A "" "" "DEPS;SYSLIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(nx_${name} STATIC ${srcs})
  target_include_directories(nx_${name}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(nx_${name} PUBLIC ${A_DEPS} ${A_SYSLIBS})
  add_library(nx_${name}_internal INTERFACE)
  target_include_directories(nx_${name}_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(nx_${name}_internal INTERFACE nx_${name})
  # Where a test compiles some of the module's sources into itself.
  set(NX_${name}_SRC_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src CACHE INTERNAL "")
endfunction()

find_package(GTest QUIET)
include(GoogleTest)

# Every test's temporary files go to the build tree's own folder (TMPDIR),
# so that a run, even one that aborts, leaves nothing in /tmp.
set(NX_TEST_TMPDIR ${PROJECT_BINARY_DIR}/tmp)
file(MAKE_DIRECTORY ${NX_TEST_TMPDIR})
set(NX_TEST_ENVIRONMENT "TMPDIR=${NX_TEST_TMPDIR}")

# nx_test(<name> SOURCES <files>... [LIBS <libs>...] [LABELS <labels>...] [TIMEOUT <s>])
# Labels: unit (no privileges), lab (root and network namespaces), threaded
# (also run under ThreadSanitizer), gui (a display), fuzz.
function(nx_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/DiagSink.cpp)
  target_link_libraries(${name} PRIVATE ${A_LIBS} nx_testsupport nx_common GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests flattens list-valued PROPERTIES, so labels and the
  # time-out are set on the discovered names by an include file of our own,
  # which ctest reads after the discovery one.
  set(fix ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
  file(WRITE ${fix}
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\" TIMEOUT ${A_TIMEOUT}\n"
    "                      ENVIRONMENT \"${NX_TEST_ENVIRONMENT}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${fix})
endfunction()

# nx_fuzzer(<name> SOURCES <files>... LIBS <libs>... SEEDS <dir> MAX_LEN <bytes> [INCLUDES <dirs>...])
# A libFuzzer target run for NX_FUZZ_SECONDS over its committed seeds, and a
# plain replay of those seeds that builds with any compiler. MAX_LEN is the
# longest input tried: past the largest input the parser accepts, so that the
# refusal at its limit is reached too (libFuzzer's own default is 4096).
# Length control is off: by default libFuzzer grows inputs slowly from the
# seeds' sizes, and a short run never comes near MAX_LEN. INCLUDES: further
# header folders for both executables (a module's own headers come with
# nx_<module>_internal in LIBS).
function(nx_fuzzer name)
  cmake_parse_arguments(A "" "SEEDS;MAX_LEN" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT A_MAX_LEN MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "nx_fuzzer(${name}): MAX_LEN <bytes> past the parser's own input limit is required")
  endif()
  add_executable(${name}_replay ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz ${A_INCLUDES})
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${A_SEEDS})
  set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz;unit" TIMEOUT 120 ENVIRONMENT "${NX_TEST_ENVIRONMENT}")
  if(NX_FUZZ_ENGINE)
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/QuietStdout.cpp)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz ${A_INCLUDES})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${name} COMMAND ${name} -max_total_time=${NX_FUZZ_SECONDS} -timeout=10
             -max_len=${A_MAX_LEN} -len_control=0 -rss_limit_mb=2048 -print_final_stats=1 ${corpus} ${A_SEEDS})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 300 ENVIRONMENT "${NX_TEST_ENVIRONMENT}")
  endif()
endfunction()

# nx_fuzzer_quiet_test(<fuzzer> <seeds>): a short run of a fuzz target whose SDK code logs
# must write nothing to standard output.
function(nx_fuzzer_quiet_test name seeds)
  if(TARGET ${name})
    add_test(NAME ${name}_quiet
             COMMAND sh -c "d=$(mktemp -d) && out=$(\"$0\" -runs=300 -seed=1 \"$d\" \"$1\" 2>/dev/null); \\
                            r=$?; rm -rf \"$d\"; test $r = 0 && test -z \"$out\""
                     $<TARGET_FILE:${name}> ${seeds})
    set_tests_properties(${name}_quiet PROPERTIES LABELS "fuzz" TIMEOUT 120)
  endif()
endfunction()

# The application's toolkit. NX_APP: AUTO builds src/ when wxWidgets 3.2 is
# found, ON requires it, OFF leaves it out; the SDK never needs it.
set(NX_APP AUTO CACHE STRING "Build the wxWidgets application: AUTO, ON or OFF")
set(NX_HAVE_APP OFF)
if(NOT NX_APP STREQUAL "OFF")
  set(nx_wx_required)
  if(NX_APP STREQUAL "ON")
    set(nx_wx_required REQUIRED)
  endif()
  find_package(wxWidgets 3.2 ${nx_wx_required} COMPONENTS xrc html adv core xml base)
  if(wxWidgets_FOUND)
    add_library(nx_wx INTERFACE)
    target_include_directories(nx_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
    target_compile_definitions(nx_wx INTERFACE ${wxWidgets_DEFINITIONS})
    target_compile_options(nx_wx INTERFACE ${wxWidgets_CXX_FLAGS})
    target_link_libraries(nx_wx INTERFACE ${wxWidgets_LIBRARIES})
    set(NX_HAVE_APP ON)
  else()
    message(STATUS "wxWidgets 3.2 not found: the application is not built")
  endif()
endif()
