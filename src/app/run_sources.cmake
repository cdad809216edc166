list(APPEND ODFLASH_APP_SOURCES update_run.cpp drive_session.cpp discovery_screen.cpp program.cpp)
