# Flash chip models: the data-sheet table, the chip state machine, faults, factory content.
list(APPEND ODFLASH_SIM_SOURCES chip_models.cpp chip_faults.cpp flash_chip.cpp factory_firmware.cpp)
