# cmake -DEXE=<test executable> -DOUT=<file> -DDIR=<working directory> [-DSPLIT=<suite>,...]
#       [-DCOSTS_FILE=<file>] -P gtest_suites.cmake
# Writes the ctest registration of one test per GoogleTest suite of EXE: the
# suite's tests run in one process (--gtest_filter=Suite.*). The suites named
# in SPLIT, whose tests take long, get one ctest test per test instead, so
# that they run side by side. COSTS_FILE sets COSTS, a list of test names and
# their costs (see VORNEL_TEST_COSTS); a test of a split suite without one of
# its own takes its share of the suite's ("Suite.*").
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
set(COSTS "")
if(COSTS_FILE)
  include("${COSTS_FILE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" SPLIT "${SPLIT}")

function(listed_cost name var)
  list(FIND COSTS "${name}" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET COSTS ${at} cost)
    set(${var} ${cost} PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()

# How many tests each split suite has.
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
  elseif(suite IN_LIST SPLIT AND line MATCHES "^  ([^ #]+)")
    math(EXPR "count_${suite}" "${count_${suite}} + 1")
  endif()
endforeach()

set(script "")
macro(register name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT NO_COLOR=1 WORKING_DIRECTORY [==[${DIR}]==]")
  if(NOT cost STREQUAL "")
    string(APPEND script " COST ${cost}")
  endif()
  string(APPEND script ")\n")
endmacro()
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...").
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST SPLIT)
      listed_cost("${suite}.*" cost)
      register("${suite}.*" "${suite}.*")
    endif()
  elseif(suite IN_LIST SPLIT AND line MATCHES "^  ([^ #]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    listed_cost("${name}" cost)
    if(cost STREQUAL "")
      listed_cost("${suite}.*" cost)
      if(NOT cost STREQUAL "")
        math(EXPR cost "(${cost} + ${count_${suite}} - 1) / ${count_${suite}}")
      endif()
    endif()
    register("${name}" "${name}")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
