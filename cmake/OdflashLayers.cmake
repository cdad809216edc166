# Each library of src/ exports the headers of its own folder and nothing more: in the build tree
# include/<library>/<folder> leads to src/<folder>, and that is the library's include root. A
# library sees another's headers only by linking it, so an include that points up the layers, or
# into a back end the library does not link, does not compile.
#
#   odflash_export_headers(TARGET FOLDER [OWN_HEADERS_ONLY])
#
# OWN_HEADERS_ONLY: the folder's own headers, not its subfolders' (platform/, whose back ends
# are libraries of their own).
function(odflash_export_headers target folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_target_property(kind ${target} TYPE)
  set(scope PUBLIC)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  if("OWN_HEADERS_ONLY" IN_LIST ARGN)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp)
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${root}/${folder}/${name} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
