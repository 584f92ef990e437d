# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, which
# has std::thread and std::mutex), linking its C and C++ runtimes statically so that the
# binaries import nothing but system DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)
set(CMAKE_AR ${mingw_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# The target's own libraries, then the private prefix where the build puts the libraries that
# Debian does not package for MinGW (VANTOR_WIN_PREFIX, given by scripts/windows.sh and
# remembered in the cache).
if(DEFINED ENV{VANTOR_WIN_PREFIX} AND NOT VANTOR_WIN_PREFIX)
    set(VANTOR_WIN_PREFIX "$ENV{VANTOR_WIN_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTOR_WIN_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(pkg_config_folders /usr/${mingw_triple}/lib/pkgconfig)
if(VANTOR_WIN_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${VANTOR_WIN_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${VANTOR_WIN_PREFIX}")
    list(PREPEND pkg_config_folders "${VANTOR_WIN_PREFIX}/lib/pkgconfig" "${VANTOR_WIN_PREFIX}/share/pkgconfig")
endif()
# pkg-config answers for the target only, never with the build machine's libraries.
list(JOIN pkg_config_folders ":" pkg_config_libdir)
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_libdir}")
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built for Windows run on this machine through Wine (try_run, test discovery).
find_program(VANTOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANTOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VANTOR_WINE}")
endif()
