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

# The small compression, HTTP/2 and Unicode libraries are linked in as static
# archives where the system has them: every shared library costs each start
# of the program its mapping, its relocations and its symbol look-ups.
function(vornel_prefer_static target prefix)
  set(archives)
  foreach(name ${${prefix}_STATIC_LIBRARIES})
    if(name STREQUAL "pthread")
      continue()
    endif()
    find_library(VORNEL_STATIC_${name} NAMES lib${name}.a HINTS ${${prefix}_LIBRARY_DIRS} NO_CACHE)
    if(NOT VORNEL_STATIC_${name})
      return()
    endif()
    list(APPEND archives ${VORNEL_STATIC_${name}})
  endforeach()
  if(archives)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${archives} Threads::Threads)
  endif()
endfunction()
vornel_prefer_static(PkgConfig::BROTLI BROTLI)
vornel_prefer_static(PkgConfig::ZSTD ZSTD)
vornel_prefer_static(PkgConfig::UTF8PROC UTF8PROC)
vornel_prefer_static(PkgConfig::NGHTTP2 NGHTTP2)
find_library(VORNEL_STATIC_ZLIB NAMES libz.a NO_CACHE)
if(VORNEL_STATIC_ZLIB)
  set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${VORNEL_STATIC_ZLIB}
    IMPORTED_LOCATION_RELEASE ${VORNEL_STATIC_ZLIB} IMPORTED_LOCATION_DEBUG ${VORNEL_STATIC_ZLIB})
endif()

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
