# SimMachine, the PCI bus and the odflash-sim harness.
add_executable(odflash_sim_machine_tests
  sim_machine_tests.cpp
  pci_bus_tests.cpp
)
target_include_directories(odflash_sim_machine_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(odflash_sim_machine_tests PRIVATE odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_sim_machine_tests DISCOVERY_TIMEOUT 30)

add_executable(odflash_sim_harness_tests harness_tests.cpp)
target_link_libraries(odflash_sim_harness_tests PRIVATE odflash_sim_harness GTest::gtest_main)
gtest_discover_tests(odflash_sim_harness_tests DISCOVERY_TIMEOUT 30)

# The executable itself, once the tool's program object exists: its listings and the usage path.
if(TARGET odflash-sim)
  add_test(NAME odflash_sim_lists_its_choices
           COMMAND sh -c "\"$0\" --chip list | grep -q SST39SF010 && \"$0\" --fault list | grep -q drive-vanishes"
                   $<TARGET_FILE:odflash-sim>)
  add_test(NAME odflash_sim_usage_exits_1
           COMMAND sh -c "\"$0\" --quiet --screen /dev/null -- /? ; test $? -eq 1" $<TARGET_FILE:odflash-sim>)
  add_test(NAME odflash_sim_bad_option_exits_2
           COMMAND sh -c "\"$0\" --drive-at 9 -- FW 2>/dev/null; test $? -eq 2" $<TARGET_FILE:odflash-sim>)
endif()
