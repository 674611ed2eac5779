# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the posix variant,
# which has std::thread and the libstdc++ that Qt was built with).
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH=<Qt for Windows>
#
# scripts/windows.sh does this with the Qt it builds from Debian's source.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZELVO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELVO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELVO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELVO_MINGW}-windres)

# Headers and libraries from the MinGW sysroot and the Qt given in
# CMAKE_PREFIX_PATH; programs (moc, rcc) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELVO_MINGW} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and helpers built here run under Wine, where there is one.
find_program(ZELVO_WINE wine)
if(ZELVO_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELVO_WINE})
endif()
