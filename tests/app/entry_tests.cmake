# The entry, the command line and the fatal error report against the simulated PC. The three
# sources are compiled in from their list, so these tests build while the update run is
# mid-edit in the same library.
set(ODFLASH_APP_SOURCES)
include(${PROJECT_SOURCE_DIR}/src/app/entry_sources.cmake)
add_executable(odflash_entry_tests
  ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fatal_error_report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
  ${ODFLASH_APP_SOURCES}
)
target_link_libraries(odflash_entry_tests PRIVATE odflash_screen odflash_atapi odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_entry_tests)

# odflash-sim itself, run on a pseudo-terminal: the usage path from end to end.
if(TARGET odflash-sim)
  add_executable(odflash_usage_end_to_end_tests ${CMAKE_CURRENT_LIST_DIR}/usage_end_to_end_test.cpp)
  target_compile_definitions(odflash_usage_end_to_end_tests PRIVATE ODFLASH_SIM_PATH="$<TARGET_FILE:odflash-sim>")
  target_link_libraries(odflash_usage_end_to_end_tests PRIVATE GTest::gtest_main)
  add_dependencies(odflash_usage_end_to_end_tests odflash-sim)
  gtest_discover_tests(odflash_usage_end_to_end_tests)
endif()
