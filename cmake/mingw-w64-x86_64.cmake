# Cross-building for 64-bit Windows with Debian's mingw-w64.
#
# The -posix compilers are the ones with std::thread and std::mutex (the
# win32 thread model of GCC has neither). Programs are linked statically:
# the only DLLs beside them are the system's own (KERNEL32, ADVAPI32,
# WS2_32, NETAPI32, msvcrt).
#
#   cmake -S <source> -B build-windows \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-ranlib CACHE FILEPATH "")

# Headers and libraries of the target come from the cross tool chain and from
# the prefixes named in CMAKE_FIND_ROOT_PATH (the cross-built GoogleTest);
# programs run at build time come from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debug information as DWARF 4, which debuggers and the debug help library
# of Wine read (GCC 12 writes DWARF 5 by default, which Wine 8's does not):
# crash reports then name the functions of their call stacks.
set(CMAKE_C_FLAGS_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4")

# No CMAKE_CROSSCOMPILING_EMULATOR: a bare `wine` would run the programs in
# the user's own prefix. Tests run them in a fresh prefix of their own
# (tests/win32/wine_prefix.sh).
