# Toolchain for 64-bit Windows programs built on Debian with MinGW-w64 (the
# "windows" preset of CMakePresets.json uses it):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     [-DLAUNCHER_WINDOWS_DEPS=<prefix printed by scripts/build-windows-deps.sh>]
#
# The POSIX-threads compilers (the win32 variant has no std::thread or
# std::mutex), a static C and C++ runtime so that the programs import only
# system DLLs, libraries and packages searched only in the Windows libraries'
# prefix and MinGW's own folder, and test programs run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_launcher_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_launcher_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_launcher_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_launcher_triple}-windres)
# CMake guesses the binary tools from the compiler's name, which the
# "-posix" suffix defeats; the host's ar would then build the archives.
find_program(CMAKE_AR NAMES ${_launcher_triple}-gcc-ar-posix ${_launcher_triple}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${_launcher_triple}-gcc-ranlib-posix ${_launcher_triple}-ranlib REQUIRED)

# The prefix of the static Windows libraries (curl, libarchive, libsodium,
# zlib). By default (or when given empty, as the "windows" preset does when
# AV_WINDOWS_DEPS is unset) the last one built: scripts/build-windows-deps.sh
# points the "current" link at it.
if(DEFINED ENV{AV_WINDOWS_DEPS_CACHE})
  set(_launcher_deps_cache "$ENV{AV_WINDOWS_DEPS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_launcher_deps_cache "$ENV{XDG_CACHE_HOME}/ashen-vigil/windows-deps")
else()
  set(_launcher_deps_cache "$ENV{HOME}/.cache/ashen-vigil/windows-deps")
endif()
if(NOT LAUNCHER_WINDOWS_DEPS)
  set(LAUNCHER_WINDOWS_DEPS "${_launcher_deps_cache}/current" CACHE PATH
      "Prefix of the static Windows libraries (scripts/build-windows-deps.sh prints it)" FORCE)
endif()
# Checks that CMake compiles in projects of their own see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LAUNCHER_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "${LAUNCHER_WINDOWS_DEPS}" /usr/${_launcher_triple})
set(CMAKE_PREFIX_PATH "${LAUNCHER_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${LAUNCHER_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (and checks that run what they compile) run under Wine;
# -DCMAKE_CROSSCOMPILING_EMULATOR= builds without running anything.
get_filename_component(_launcher_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_launcher_source_root}/scripts/wine-run.sh" CACHE FILEPATH
    "Runs the Windows programs built here")
