# Third-party libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Only Boost 1.81 (libboost1.81-dev); never another version lying around.
set(Boost_NO_BOOST_CMAKE OFF)
find_package(Boost 1.81.0 EXACT REQUIRED)
add_library(vornel_boost INTERFACE)
target_link_libraries(vornel_boost INTERFACE Boost::headers Threads::Threads)
target_compile_definitions(vornel_boost INTERFACE BOOST_ASIO_NO_DEPRECATED)

find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(TBB REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)
find_library(MIMALLOC_LIB NAMES mimalloc REQUIRED)

# Optional heavy dependencies: only the subsystems that need them ask for them.
pkg_check_modules(VIPS IMPORTED_TARGET vips-cpp)
pkg_check_modules(MOZJS IMPORTED_TARGET mozjs-102)

if(VORNEL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VORNEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
