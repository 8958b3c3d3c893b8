# The generator of src/kinematics/trig_tables.h, from 600-bit MPFR values: a library (the test
# of the checked-in tables compares against its text) and the program that prints it,
# build/<preset>/tools/trig_tables. Included from the top level (the program's place is the
# binary folder's tools/, where a subdirectory of the same name would be).
add_library(tavrim_trig_tables_generator STATIC ${CMAKE_CURRENT_LIST_DIR}/trig_tables.cpp)
target_include_directories(tavrim_trig_tables_generator PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(tavrim_trig_tables_generator PUBLIC tavrim_mpfr)
target_compile_options(tavrim_trig_tables_generator PRIVATE ${tavrim_warnings})

add_executable(trig_tables ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(trig_tables PRIVATE tavrim_trig_tables_generator)
target_compile_options(trig_tables PRIVATE ${tavrim_warnings})
set_target_properties(trig_tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
