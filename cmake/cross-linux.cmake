# What the cross toolchain files share. Set before including: tavrim_cross_triple (the cross
# compiler's prefix), tavrim_cross_architecture (Debian's name of the machine),
# CMAKE_SYSTEM_PROCESSOR and CMAKE_CROSSCOMPILING_EMULATOR.
#
# Nothing of the foreign machine is taken from this one's multiarch folders (/usr/include/<triple>,
# /usr/lib/<triple>): the sysroot is a folder of the build tree that tools/cross-root fills with
# MPFR, GMP and GoogleTest for the foreign machine, so the compiler and linker search only it and
# the cross compiler's own libraries under /usr/<triple>. The programs are linked statically:
# qemu-user then runs them with no foreign C library or dynamic loader on this machine, so the
# cross build owes nothing to the version of the machine's own libc6.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${tavrim_cross_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${tavrim_cross_triple})

# The folder is named once, by the build itself; the checks that CMake compiles on the way are
# handed the same name.
if(NOT TAVRIM_CROSS_ROOT)
  set(TAVRIM_CROSS_ROOT ${CMAKE_BINARY_DIR}/cross-root)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIM_CROSS_ROOT)
get_property(tavrim_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tavrim_in_try_compile)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cross-root ${tavrim_cross_triple}
                          ${tavrim_cross_architecture} ${TAVRIM_CROSS_ROOT}
                  RESULT_VARIABLE tavrim_cross_root_status)
  if(NOT tavrim_cross_root_status EQUAL 0)
    message(FATAL_ERROR "tools/cross-root could not make ${TAVRIM_CROSS_ROOT}")
  endif()
endif()

set(CMAKE_SYSROOT ${TAVRIM_CROSS_ROOT})
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
