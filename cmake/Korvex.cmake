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
  if(KORVEX_FUZZ)
    # Not built for the fuzzers; defined all the same, so that what
    # depends on it stays valid.
    add_executable(${name} EXCLUDE_FROM_ALL ${main})
  else()
    add_executable(${name} ${main})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# What `korvex_thread_tests` and `korvex_fuzzers` build: the tsan and fuzz
# presets build only these.
add_custom_target(korvex_thread_tests)
add_custom_target(korvex_fuzzers)

# korvex_tests(<target> {DIRS <dir>... [EXCLUDE <file>...] | SOURCES <file>...}
#              [DEPS <lib>...] [THREADS])
# One GoogleTest binary, of every *_test.cc of the directories but the
# excluded ones, or of the sources named. THREADS marks a binary whose
# tests start threads or processes (or run programs that do): the tsan
# build builds and runs exactly those. A directory names its thread tests'
# sources, so that any other test file is a unit test. No test binary is
# made for the fuzzers.
function(korvex_tests target)
  cmake_parse_arguments(ARG "THREADS" "" "DIRS;EXCLUDE;SOURCES;DEPS" ${ARGN})
  if(KORVEX_FUZZ)
    return()
  endif()
  _korvex_glob(sources ${ARG_DIRS})
  list(FILTER sources INCLUDE REGEX "_test\\.cc$")
  # The glob of "." gives "<dir>/./name"; compare names in one form.
  list(TRANSFORM sources REPLACE "/\\./" "/")
  foreach(file ${ARG_EXCLUDE})
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(NOT path IN_LIST sources)
      message(FATAL_ERROR "${target}: no test source ${file} to exclude")
    endif()
    list(REMOVE_ITEM sources ${path})
  endforeach()
  foreach(file ${ARG_SOURCES})
    list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(NOT sources)
    return()
  endif()
  # A file in two binaries would run its tests twice, once under a label
  # it does not deserve.
  get_property(taken DIRECTORY PROPERTY KORVEX_TEST_SOURCES)
  foreach(path ${sources})
    if(path IN_LIST taken)
      message(FATAL_ERROR "${target}: ${path} is in another test binary "
                          "of this directory; exclude it there")
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY KORVEX_TEST_SOURCES ${sources})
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
    add_dependencies(korvex_thread_tests ${target})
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
  add_dependencies(korvex_fuzzers ${name})
  set(corpus ${CMAKE_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME fuzz.${name}
    COMMAND ${name} -max_total_time=${KORVEX_FUZZ_SECONDS} -rss_limit_mb=2048
            ${corpus})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
set(KORVEX_FUZZ_SECONDS 20 CACHE STRING "How long each fuzz target runs in ctest")

# korvex_embed_bytes(<file> <output>): writes the bytes of <file> to
# <output> as a C initialiser list ("0x89,0x50,..."), to be included
# between an array's braces. Made when the build is configured; a change of
# <file> configures it again.
function(korvex_embed_bytes file output)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Twelve bytes a line.
  string(REPEAT "0x..," 12 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  file(CONFIGURE OUTPUT ${output} CONTENT "${bytes}\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endfunction()
