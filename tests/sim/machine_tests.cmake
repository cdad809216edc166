# SimMachine, the PCI bus and the odflash-sim harness.
add_executable(odflash_sim_machine_tests
  sim_machine_tests.cpp
  pci_bus_tests.cpp
)
target_link_libraries(odflash_sim_machine_tests PRIVATE odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_sim_machine_tests DISCOVERY_TIMEOUT 30)

add_executable(odflash_sim_harness_tests harness_tests.cpp)
target_link_libraries(odflash_sim_harness_tests PRIVATE odflash_sim_harness GTest::gtest_main)
gtest_discover_tests(odflash_sim_harness_tests DISCOVERY_TIMEOUT 30)
