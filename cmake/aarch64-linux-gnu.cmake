# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the tests run under
# qemu-aarch64. What the tests need for aarch64 is made in the build tree (cmake/cross-linux.cmake).
set(tavrim_cross_triple aarch64-linux-gnu)
set(tavrim_cross_architecture arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
