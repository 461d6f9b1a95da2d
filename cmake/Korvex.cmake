# Build helpers shared by every directory.
#
# Sources are collected per directory so that adding a file needs no edit
# here: a directory's library is every *.cc that is not a test, a fuzz
# target or a program's main file.

set(KORVEX_TEST_TIMEOUT 300)

function(_korvex_glob out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cc)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# korvex_library(<target> DIRS <dir>... [DEPS <lib>...])
function(korvex_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  _korvex_glob(sources ${ARG_DIRS})
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main)\\.cc$")
  if(NOT sources)
    # Headers only, so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# korvex_program(<name> <main.cc> [DEPS <lib>...])
function(korvex_program name main)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# korvex_tests(<target> DIRS <dir>... [DEPS <lib>...] [THREADS])
# One GoogleTest binary from every *_test.cc of the directories. THREADS
# marks a binary whose tests start threads or processes that do: the tsan
# build runs exactly those.
function(korvex_tests target)
  cmake_parse_arguments(ARG "THREADS" "" "DIRS;DEPS" ${ARGN})
  _korvex_glob(sources ${ARG_DIRS})
  list(FILTER sources INCLUDE REGEX "_test\\.cc$")
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock_main)
  target_compile_definitions(${target} PRIVATE
    KORVEX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    KORVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # One label per test: the discovered tests' properties cannot carry a
  # list.
  set(labels unit)
  if(ARG_THREADS)
    set(labels threads)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${KORVEX_TEST_TIMEOUT})
endfunction()

# korvex_fuzzer(<name> <source> [DEPS <lib>...]): only in the fuzz build.
# Each fuzzer also becomes a ctest that runs for a bounded time.
function(korvex_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT KORVEX_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${KORVEX_FUZZ_SECONDS} -rss_limit_mb=2048
            ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
set(KORVEX_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs in ctest")
