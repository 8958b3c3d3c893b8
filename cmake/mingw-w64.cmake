# Build for 64-bit Windows with Debian's mingw-w64 compilers (g++-mingw-w64-x86-64), the "posix"
# thread model's (x86_64-w64-mingw32-g++-posix), where std::thread works; the tests run under
# wine. The programs are linked statically, the compiler's own runtime (libgcc, libstdc++,
# winpthreads) included: tavrim.exe needs only the system's DLLs.
#
# What the tests need for Windows (GoogleTest, built with this compiler) is made in the build
# tree by tools/cross-root; each build has its own wine prefix there (wine/), which the tests'
# first fixture makes and whose server it starts and warms before any test runs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tavrim_cross_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tavrim_cross_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tavrim_cross_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${tavrim_cross_triple}-windres)

if(NOT TAVRIM_CROSS_ROOT)
  set(TAVRIM_CROSS_ROOT ${CMAKE_BINARY_DIR}/cross-root)
endif()
if(NOT TAVRIM_WINEPREFIX)
  set(TAVRIM_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIM_CROSS_ROOT TAVRIM_WINEPREFIX)
get_property(tavrim_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT tavrim_in_try_compile)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../tools/cross-root ${tavrim_cross_triple}
                          windows ${TAVRIM_CROSS_ROOT}
                  RESULT_VARIABLE tavrim_cross_root_status)
  if(NOT tavrim_cross_root_status EQUAL 0)
    message(FATAL_ERROR "tools/cross-root could not make ${TAVRIM_CROSS_ROOT}")
  endif()
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run;${TAVRIM_WINEPREFIX})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_FIND_ROOT_PATH /usr/${tavrim_cross_triple} ${TAVRIM_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
