list(APPEND ODFLASH_APP_SOURCES update_run.cpp run_record.cpp discovery_screen.cpp program.cpp)
