list(APPEND ODFLASH_APP_SOURCES update_run.cpp discovery_screen.cpp program.cpp)
