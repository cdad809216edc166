list(APPEND ODFLASH_APP_SOURCES update_run.cpp program.cpp)
