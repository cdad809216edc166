list(APPEND ODFLASH_FLASH_SOURCES flash_writer.cpp)
