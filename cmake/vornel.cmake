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
set(VORNEL_SPLIT_SUITES Robustness BuildCache RealCode NamedImports BrokenInput TestCommand)

# The tests that take longest in the sanitizer build, and every browser
# suite, with their seconds in one run of test.sh on two cores (a loaded
# machine's: what counts is their order). ctest starts the costliest first;
# on a clean build it has no times of its own yet and would start them in
# the order they are listed, the last of them running alone at the end. A
# test of a split suite that is not listed takes its share of its suite's
# cost ("Suite.*").
set(VORNEL_TEST_COSTS
  NamedImports.* 166
  TestRunner.* 102
  e2e_output 99
  Robustness.DeepNestingAndLongChains 99
  BrokenInput.* 95
  TestCommand.* 93
  e2e_dev_loop 84
  BuildReports.* 71
  BuildCache.AChangeThatKeepsTheOutputLeavesItAloneAndTheOutputIsTheColdOne 71
  BuildCache.UnchangedProjectLeavesTheOutputAloneAndAnyChangeBuildsAsCold 70
  e2e_starters 68
  CompressedCorpus.* 66
  BuildCommand.* 66
  VueModule.* 65
  SvelteModule.* 65
  CacheClearGuard.* 59
  BuildCache.AChangedModuleRewritesOnlyTheFilesWhoseBytesChange 58
  BuildCache.WarmBuildEqualsColdBuildAfterEveryInputChange 56
  TemplateParser.* 46
  RealCode.TypeScriptCompilerParsesPrintsAndPassesNode 46
  TypeScript/Differential.* 44
  e2e_projects 43
  ModuleGraphJournal.* 43
  OutputGuard.* 42
  Robustness.LongChainsNeedNoDeepStack 41
  e2e_https 40
  e2e_vue_app 36
  SpecifierRefs.* 33
  ExtremeInput.* 33
  e2e_hmr 32
  OptimizeImage.* 32
  Robustness.InputUpToTheInPlaceNestingLimitFitsAThreadStack 31
  RemoteQueue.* 30
  InputGuard.* 29
  Emit.* 28
  BuildCache.TheRecordedWalkIsTakenOnlyWhenNothingTheWalkReadMoved 28
  robustness_deep_input 27
  e2e_dev_server 26
  BuildCache.WarmAndOneChangedBuildsEqualColdBuildsAndLeaveUnchangedFilesAlone 26
  Program.* 25
  e2e_dev_pages 24
  TextPasses.* 24
  e2e_reports 23
  Test262.* 23
  BuildCache.UnchangedModulesAreLeftAloneUntilTheirFilesChange 23
  RealCode.ThreeSourcesParsePrintAndPassNode 22
  CssBrowser.* 22
  e2e_browser 21
  RemoteBuild.* 21
  Npm/CssCorpus.* 21
  e2e_test_report 20
  e2e_dev_serving 20
  e2e_styles 20
  e2e_targets 18
  e2e_dev_setups 16
  e2e_components 16
)
set(VORNEL_TEST_COSTS_FILE ${CMAKE_BINARY_DIR}/test_costs.cmake)
file(WRITE ${VORNEL_TEST_COSTS_FILE} "set(COSTS [==[${VORNEL_TEST_COSTS}]==])\n")

# vornel_test_cost(<test> <variable> [<default>]): the listed cost of a test.
function(vornel_test_cost test var)
  set(cost 0)
  if(ARGC GREATER 2)
    set(cost ${ARGV2})
  endif()
  list(FIND VORNEL_TEST_COSTS "${test}" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET VORNEL_TEST_COSTS ${at} cost)
  endif()
  set(${var} ${cost} PARENT_SCOPE)
endfunction()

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
    # check stays): the tests' files took close to half of the build's
    # compile time, most of it optimising their instrumented assertions and
    # fixtures, and half of that goes. The tests spend their time in the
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
        -DDIR=${CMAKE_CURRENT_BINARY_DIR} -DSPLIT=${split} -DCOSTS_FILE=${VORNEL_TEST_COSTS_FILE}
        -P ${VORNEL_CMAKE_DIR}/gtest_suites.cmake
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
