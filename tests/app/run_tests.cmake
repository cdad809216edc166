# The update run: the whole tool on the simulated PC, image files in its memory.
add_executable(odflash_run_tests ${CMAKE_CURRENT_LIST_DIR}/update_run_test.cpp)
target_link_libraries(odflash_run_tests PRIVATE odflash_app odflash_test_support
                      odflash_sample_image GTest::gtest_main)
gtest_discover_tests(odflash_run_tests)
