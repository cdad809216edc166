# IDE channels and the devices on them.
list(APPEND ODFLASH_SIM_SOURCES
  ide_channel.cpp
)
