# Cross build for s390x Linux (big-endian) with Debian's g++-s390x-linux-gnu; the tests run under
# qemu-s390x. What the tests need for s390x is made in the build tree (cmake/cross-linux.cmake).
set(tavrim_cross_triple s390x-linux-gnu)
set(tavrim_cross_architecture s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
