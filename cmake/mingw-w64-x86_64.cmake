# Cross-compiling for Windows x64 with Debian's mingw-w64, posix thread model (std::thread and
# coroutines need it). The Windows libraries come from a prefix given as QUENDRA_WINDOWS_PREFIX
# (scripts/windows/toolchain.sh prints where it is).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QUENDRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENDRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENDRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENDRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUENDRA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUENDRA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QUENDRA_WINDOWS_PREFIX AND DEFINED ENV{QUENDRA_WINDOWS_PREFIX_DIR})
  set(QUENDRA_WINDOWS_PREFIX "$ENV{QUENDRA_WINDOWS_PREFIX_DIR}")
endif()
# try_compile projects read the toolchain file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENDRA_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENDRA_MINGW_TRIPLE})
if(QUENDRA_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${QUENDRA_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${QUENDRA_WINDOWS_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's cross build runs the host's tools (moc, rcc, uic) of the same Qt version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr CACHE PATH "Host Qt")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt CMake packages")
endif()

# Tests and other programs built here run under Wine's 64-bit loader.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
