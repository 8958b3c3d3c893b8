# Cross build for aarch64 Linux with Debian's g++-aarch64-linux-gnu; the test dependencies are Debian's
# multiarch packages (tools/install-deps --cross); the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The emulator runs the programs with the machine's multiarch C library and dynamic loader
# (libc6:<arch>, the version that the tests' MPFR and GMP come with), not with the cross
# toolchain's older copy under /usr/<triple>: with -L /usr/s390x-linux-gnu every s390x program
# aborts at start ("stack smashing detected").
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
