# Debian's libansilove has no pkg-config module and no CMake package; this finds its header and
# shared library and gives them as Ansilove::Ansilove.
find_path(Ansilove_INCLUDE_DIR ansilove.h)
find_library(Ansilove_LIBRARY ansilove)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Ansilove REQUIRED_VARS Ansilove_LIBRARY Ansilove_INCLUDE_DIR)
if(Ansilove_FOUND AND NOT TARGET Ansilove::Ansilove)
  add_library(Ansilove::Ansilove UNKNOWN IMPORTED)
  set_target_properties(Ansilove::Ansilove PROPERTIES
    IMPORTED_LOCATION ${Ansilove_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${Ansilove_INCLUDE_DIR})
endif()
mark_as_advanced(Ansilove_INCLUDE_DIR Ansilove_LIBRARY)
