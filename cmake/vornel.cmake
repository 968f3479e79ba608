# vornel_library(<name> SOURCES ... [DEPS ...])
#   One subsystem library: target vornel_<name>, headers included as "<name>/file.hpp" from src/.
function(vornel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vornel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vornel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(vornel_${name} PUBLIC ${ARG_DEPS})
endfunction()

# vornel_test(<name> SOURCES ... [DEPS ...])
#   One GoogleTest executable under tests/, registered with ctest.
function(vornel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${name} PRIVATE
    VORNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VORNEL_CORPUS_DIR="${CMAKE_SOURCE_DIR}/.cache/corpus"
    VORNEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "NO_COLOR=1")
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
