# cmake -DEXE=<test executable> -DOUT=<file> -DDIR=<working directory> [-DSPLIT=<suite>,...] -P gtest_suites.cmake
# Writes the ctest registration of one test per GoogleTest suite of EXE: the
# suite's tests run in one process (--gtest_filter=Suite.*). The suites named
# in SPLIT, whose tests take long, get one ctest test per test instead, so
# that they run side by side.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" SPLIT "${SPLIT}")
set(script "")
foreach(line IN LISTS lines)
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...").
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST SPLIT)
      string(APPEND script
        "add_test([==[${suite}.*]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${suite}.*]==] PROPERTIES ENVIRONMENT NO_COLOR=1 WORKING_DIRECTORY [==[${DIR}]==])\n")
    endif()
  elseif(suite IN_LIST SPLIT AND line MATCHES "^  ([^ #]+)")
    set(name "${suite}.${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${name}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT NO_COLOR=1 WORKING_DIRECTORY [==[${DIR}]==])\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${script}")
