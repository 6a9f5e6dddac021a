# Cross-builds the Windows edition with Debian's mingw-w64 (posix thread model, for
# std::thread and std::mutex) and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QOVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QOVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QOVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QOVA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QOVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime goes into each executable, so that a shop's machine needs only the DLLs
# Windows itself has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(QOVA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QOVA_WINE})

# The edition runs on Windows 10 and later (as the webview does); windows.h without its
# min/max macros, which collide with the standard library's.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX")
