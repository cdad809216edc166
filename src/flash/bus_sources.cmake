# Bus cycles, chip table and identification.
list(APPEND ODFLASH_FLASH_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/flash_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chip_identification.cpp
)
