# IDE channels and the devices on them.
list(APPEND ODFLASH_SIM_SOURCES
  ide_channel.cpp
  ide_packet_device.cpp
  download_drive.cpp
  cdrom_drive.cpp
  hard_disk.cpp
  drive_faults.cpp
)
