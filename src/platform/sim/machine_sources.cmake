# SimMachine and the PCI bus belong to the simulated PC itself.
list(APPEND ODFLASH_SIM_SOURCES
  sim_machine.cpp
  pci_bus.cpp
)

# The odflash-sim harness: options, the PC built from them, flash file, presenters, stats. It
# runs the tool through a callable, so it needs none of the tool's headers.
add_library(odflash_sim_harness STATIC
  harness_faults.cpp
  harness_options.cpp
  harness_pc.cpp
  harness_run.cpp
)
target_include_directories(odflash_sim_harness PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(odflash_sim_harness PUBLIC odflash_sim odflash_present)
