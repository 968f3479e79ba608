# Batched (unity) builds: cmake/unity_groups.cmake (written by
# scripts/unity-groups) lists each target's batches, files that can be
# compiled as one, and the files that must be compiled on their own ("-").
# Files not listed there (new ones) are compiled on their own, so a new file
# never breaks a batch; the configure step counts them so that the list is
# rewritten before it goes stale. VORNEL_UNITY_SKIP names batches
# ("<target>_<n>") whose files are compiled on their own instead: test.sh
# sets it for the batches that failed to compile.
set(VORNEL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/unity_groups.cmake)
set(VORNEL_UNITY_SKIP "" CACHE STRING "Batches compiled file by file (<target>_<n>;...)")
set(_vornel_unity_at 0)
foreach(item ${VORNEL_UNITY_GROUPS})
  if(_vornel_unity_at EQUAL 0)
    set(_vornel_unity_target ${item})
    set(_vornel_unity_at 1)
  elseif(_vornel_unity_at EQUAL 1)
    set(_vornel_unity_file ${item})
    set(_vornel_unity_at 2)
  else()
    set(VORNEL_UNITY_GROUP_${_vornel_unity_target}:${_vornel_unity_file} ${item})
    set(_vornel_unity_at 0)
  endif()
endforeach()
function(vornel_unity target)
  if(NOT VORNEL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    set(key VORNEL_UNITY_GROUP_${target}:${rel})
    if(NOT DEFINED ${key})
      if(rel MATCHES "\\.cpp$")
        set_property(GLOBAL APPEND PROPERTY VORNEL_UNITY_UNLISTED ${rel})
      endif()
    elseif(NOT ${key} STREQUAL "-")
      set(group "${target}_${${key}}")
      if(NOT group IN_LIST VORNEL_UNITY_SKIP)
        set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${group})
      endif()
    endif()
  endforeach()
endfunction()

# After every target is defined: says which files are missing from the list.
function(vornel_unity_report)
  get_property(unlisted GLOBAL PROPERTY VORNEL_UNITY_UNLISTED)
  if(VORNEL_UNITY AND unlisted)
    list(LENGTH unlisted n)
    list(JOIN unlisted " " names)
    message(NOTICE "vornel: ${n} file(s) not in cmake/unity_groups.cmake, compiled on their own "
      "(scripts/unity-groups rewrites the list): ${names}")
  endif()
endfunction()

function(vornel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vornel_${name} STATIC ${ARG_SOURCES})
  vornel_unity(vornel_${name} ${ARG_SOURCES})
  target_include_directories(vornel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vornel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# Suites whose tests take a minute or more between them: one ctest test per
# test, so that they run side by side instead of one after the other.
set(VORNEL_SPLIT_SUITES Robustness BuildCache RealCode)

# vornel_test(<name> SOURCES ... [DEPS ...])
#   One GoogleTest executable under tests/, registered with ctest.
function(vornel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  vornel_unity(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(VORNEL_SANITIZE)
    # The tests' own code is not optimised in the sanitizer build (every
    # check stays): optimising its instrumented assertions and fixtures took
    # half the time of the whole build, and the tests spend their time in the
    # libraries and the program, which keep their optimisation.
    target_compile_options(test_${name} PRIVATE -O0)
  endif()
  target_compile_definitions(test_${name} PRIVATE
    VORNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORNEL_CORPUS_DIR="${CMAKE_SOURCE_DIR}/.cache/corpus"
    VORNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(VORNEL_TEST_PER_SUITE)
    # One ctest test per GoogleTest suite: each test process of a sanitizer
    # build spends a good half second starting and checking for leaks at exit.
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_suites.cmake)
    list(JOIN VORNEL_SPLIT_SUITES "," split)
    add_custom_command(TARGET test_${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:test_${name}> -DOUT=${list_file}
        -DDIR=${CMAKE_CURRENT_BINARY_DIR} -DSPLIT=${split} -P ${VORNEL_CMAKE_DIR}/gtest_suites.cmake
      VERBATIM)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_include.cmake)
    file(WRITE ${include_file} "if(EXISTS [==[${list_file}]==])\n  include([==[${list_file}]==])\n"
      "else()\n  add_test(test_${name}_NOT_BUILT test_${name}_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "NO_COLOR=1")
  endif()
endfunction()

# vornel_bench(<name> SOURCES ... [DEPS ...])
function(vornel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(bench_${name} PRIVATE
    VORNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORNEL_CORPUS_DIR="${CMAKE_SOURCE_DIR}/.cache/corpus")
endfunction()

# vornel_asio_sources(<file>...)
#   Files that instantiate Asio and Beast (coroutines, TLS streams, HTTP
#   parsers). Optimising their instrumented code takes minutes per file, so the
#   sanitizer build compiles them without optimisation (every check stays).
function(vornel_asio_sources)
  if(VORNEL_SANITIZE)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -O0)
  endif()
endfunction()
