# Read after CMake's Windows platform files, which would have find_library
# take an import library (libz.dll.a) before the static one.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
