# Cross-builds the Windows programs with Debian's mingw-w64 (the posix
# thread model, for std::thread); the tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The static libraries scripts/build-windows-deps builds from Debian's sources
# come first, then Debian's mingw-w64 packages (zlib).
if(DEFINED ENV{KARVEN_WINDOWS_DEPS})
  set(KARVEN_WINDOWS_DEPS $ENV{KARVEN_WINDOWS_DEPS})
else()
  get_filename_component(KARVEN_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-windows-deps/prefix ABSOLUTE)
endif()
set(CMAKE_FIND_ROOT_PATH ${KARVEN_WINDOWS_DEPS} /usr/x86_64-w64-mingw32)
set(ENV{PKG_CONFIG_LIBDIR} ${KARVEN_WINDOWS_DEPS}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
# One file per program: no libstdc++ or winpthread DLL to ship or to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake)
