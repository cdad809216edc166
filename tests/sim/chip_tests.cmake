# Flash chip models, driven cycle by cycle as the drive's bus drives them.
add_executable(odflash_sim_chip_tests
  chip_model_tests.cpp
  chip_autoselect_tests.cpp
  chip_program_tests.cpp
  chip_page_write_tests.cpp
  chip_erase_tests.cpp
  chip_fault_tests.cpp
  chip_factory_firmware_tests.cpp
)
target_link_libraries(odflash_sim_chip_tests PRIVATE odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_sim_chip_tests DISCOVERY_TIMEOUT 30)
