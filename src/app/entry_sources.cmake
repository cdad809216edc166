# The entry, the command line and the fatal error report.
list(APPEND ODFLASH_APP_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fatal_error_report.cpp
)
