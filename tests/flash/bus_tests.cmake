# Bus cycles, chip table and identification against the simulated drive and its flash chips.
add_executable(odflash_flash_bus_tests
  ${CMAKE_CURRENT_LIST_DIR}/flash_bus_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chip_identification_test.cpp
)
target_link_libraries(odflash_flash_bus_tests PRIVATE odflash_flash odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_flash_bus_tests)
