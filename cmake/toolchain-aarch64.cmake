# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu); programs built here run under qemu-user, so CTest
# and test discovery start them through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZRD_TARGET_TRIPLE aarch64-linux-gnu)
set(ZRD_TARGET_ROOT /usr/${ZRD_TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${ZRD_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZRD_TARGET_TRIPLE}-g++)

# Headers, libraries and CMake packages come from the target's root only:
# the host's GoogleTest or Qt would link but not run.
set(CMAKE_FIND_ROOT_PATH ${ZRD_TARGET_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# An absolute path: tests that start a built program as a child run it
# through the same command, also from a cleared environment.
find_program(ZRD_QEMU_AARCH64 qemu-aarch64 PATHS /usr/bin REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZRD_QEMU_AARCH64} -L ${ZRD_TARGET_ROOT})
