# The core of tavrim: everything but main, as a static library. Every build of it (the program's,
# the software extended type's beside the x87 one, the fuzzers' with coverage and the
# sanitizers) is made by tavrim_add_core, so that each has the same sources, warnings and
# floating-point rules: evaluated exactly as written.
#
#   tavrim_add_core(<name> EXTENDED <x87|software> [FLAGS <compile option>...])
#
# FLAGS are compile options of the library and of whatever links it.
# The driver's threads (src/driver/pipeline.cpp).
find_package(Threads REQUIRED)

set(tavrim_core_sources
  ${PROJECT_SOURCE_DIR}/src/kinematics/extended.cpp
  ${PROJECT_SOURCE_DIR}/src/kinematics/trig.cpp
  ${PROJECT_SOURCE_DIR}/src/kinematics/transform.cpp
  ${PROJECT_SOURCE_DIR}/src/datafiles/text_stream.cpp
  ${PROJECT_SOURCE_DIR}/src/datafiles/decimal.cpp
  ${PROJECT_SOURCE_DIR}/src/datafiles/star_reader.cpp
  ${PROJECT_SOURCE_DIR}/src/datafiles/number_text.cpp
  ${PROJECT_SOURCE_DIR}/src/datafiles/velocity_writer.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/console.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/float_environment.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/stop.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/platform_errors.cpp
  ${PROJECT_SOURCE_DIR}/src/driver/pipeline.cpp
)
# The run's system calls: Windows' or POSIX's (src/driver/platform.h).
if(WIN32)
  list(APPEND tavrim_core_sources ${PROJECT_SOURCE_DIR}/src/driver/platform_windows.cpp)
else()
  list(APPEND tavrim_core_sources ${PROJECT_SOURCE_DIR}/src/driver/platform_posix.cpp)
endif()

function(tavrim_add_core name)
  cmake_parse_arguments(PARSE_ARGV 1 core "" "EXTENDED" "FLAGS")
  if(core_EXTENDED STREQUAL "x87")
    set(extended_definition TAVRIM_EXTENDED_X87)
  elseif(core_EXTENDED STREQUAL "software")
    set(extended_definition TAVRIM_EXTENDED_SOFTWARE)
  else()
    message(FATAL_ERROR "tavrim_add_core(${name}): EXTENDED is x87 or software")
  endif()
  add_library(${name} STATIC ${tavrim_core_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${tavrim_warnings})
  target_compile_options(${name} PUBLIC -frounding-math -fno-fast-math -ffp-contract=off
                                        ${core_FLAGS})
  target_compile_definitions(${name} PUBLIC ${extended_definition})
  if(TAVRIM_PORTABLE)
    target_compile_definitions(${name} PUBLIC TAVRIM_PORTABLE)
  endif()
  target_link_libraries(${name} PUBLIC m Threads::Threads)
endfunction()
