# IDE channels and the devices on them, driven through the simulated PC's ports.
add_executable(odflash_sim_device_tests
  ide_channel_test.cpp
  ide_packet_test.cpp
  drive_download_test.cpp
  drive_faults_test.cpp
)
target_link_libraries(odflash_sim_device_tests PRIVATE odflash_sim GTest::gtest_main)
gtest_discover_tests(odflash_sim_device_tests DISCOVERY_TIMEOUT 30)
