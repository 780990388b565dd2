# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which
# std::thread and std::mutex need). Libraries come from scripts/windows-deps, installed under
# ORVANE_WINDOWS_DEPS; programs are linked statically, so Wine needs no DLL beyond its own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORVANE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVANE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The toolchain file is read again for every try-compile, so the folder comes from the
# environment the first time and is kept there.
get_filename_component(_orvane_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT DEFINED ENV{ORVANE_WINDOWS_DEPS})
  set(ENV{ORVANE_WINDOWS_DEPS} "${_orvane_root}/build/windows-deps/prefix")
endif()
set(ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")

set(CMAKE_FIND_ROOT_PATH "${ORVANE_WINDOWS_DEPS}" /usr/${ORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Test programs (and anything else CMake runs for this target) run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR "${_orvane_root}/scripts/wine-run")
