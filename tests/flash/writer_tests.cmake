add_executable(odflash_flash_writer_tests flash_writer_test.cpp stuck_part_bound_test.cpp)
target_link_libraries(odflash_flash_writer_tests PRIVATE odflash_flash odflash_atapi odflash_screen
                      odflash_sim odflash_test_support GTest::gtest_main)
gtest_discover_tests(odflash_flash_writer_tests)
