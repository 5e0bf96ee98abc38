# libsodium (Ed25519 signatures, BLAKE2b) as the target quendra::sodium: vcpkg's CMake package
# on Windows with MSVC, pkg-config on Debian (libsodium-dev), or the header and library found in
# the search path (a mingw-w64 prefix made by scripts/windows/toolchain.sh, which builds it static).
if(TARGET quendra::sodium)
  return()
endif()

add_library(quendra::sodium INTERFACE IMPORTED GLOBAL)
find_package(unofficial-sodium CONFIG QUIET)
if(unofficial-sodium_FOUND)
  target_link_libraries(quendra::sodium INTERFACE unofficial-sodium::sodium)
  return()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(QUENDRA_SODIUM QUIET IMPORTED_TARGET libsodium>=1.0.16)
  if(QUENDRA_SODIUM_FOUND)
    target_link_libraries(quendra::sodium INTERFACE PkgConfig::QUENDRA_SODIUM)
    return()
  endif()
endif()

find_path(QUENDRA_SODIUM_INCLUDE_DIR sodium.h)
find_library(QUENDRA_SODIUM_LIBRARY NAMES libsodium.a sodium libsodium)
if(NOT QUENDRA_SODIUM_INCLUDE_DIR OR NOT QUENDRA_SODIUM_LIBRARY)
  message(FATAL_ERROR "libsodium was not found: install libsodium-dev (scripts/install-deps.sh), vcpkg's "
                      "libsodium on Windows, or let scripts/windows/toolchain.sh add it to the Windows prefix")
endif()
target_include_directories(quendra::sodium INTERFACE ${QUENDRA_SODIUM_INCLUDE_DIR})
target_link_libraries(quendra::sodium INTERFACE ${QUENDRA_SODIUM_LIBRARY})
if(QUENDRA_SODIUM_LIBRARY MATCHES "\\.a$" AND NOT QUENDRA_SODIUM_LIBRARY MATCHES "\\.dll\\.a$")
  # The headers mark functions as imported from a DLL unless told the library is static.
  target_compile_definitions(quendra::sodium INTERFACE SODIUM_STATIC)
endif()
