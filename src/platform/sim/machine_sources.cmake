# SimMachine, the PCI bus and the odflash-sim harness.
list(APPEND ODFLASH_SIM_SOURCES
  sim_machine.cpp
  pci_bus.cpp
)
