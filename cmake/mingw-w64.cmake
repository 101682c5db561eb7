# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, which
# std::thread and std::mutex need). The libraries built for the target by
# scripts/windows-deps.sh are found under KAVRO_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KAVRO_WINDOWS_DEPS)
  if(DEFINED ENV{KAVRO_WINDOWS_DEPS})
    set(KAVRO_WINDOWS_DEPS "$ENV{KAVRO_WINDOWS_DEPS}")
  else()
    set(KAVRO_WINDOWS_DEPS "$ENV{HOME}/.cache/kavro-simulator-mcp/windows-deps")
  endif()
endif()
set(KAVRO_WINDOWS_DEPS "${KAVRO_WINDOWS_DEPS}" CACHE PATH "Libraries built for the Windows target")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KAVRO_WINDOWS_DEPS} ${KAVRO_WINDOWS_DEPS}/openssl
    ${KAVRO_WINDOWS_DEPS}/gtest)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
