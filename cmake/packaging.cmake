# `cpack -G DEB` in a build folder makes the odflash package: amd64 from the default build,
# i386 from the i686 one (static programs, no dependencies). It holds what `cmake --install`
# installs (the programs and their manual pages), and in the documentation folder the README,
# the guides of docs/ (the failure and recovery table among them) with their pictures, and
# Debian's copyright and changelog; never the sample images or their generator, since a
# generated sample written to a real drive would destroy its firmware.
include(GNUInstallDirs)

set(ODFLASH_PACKAGE_MAINTAINER "odflash authors <odflash@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(doc_dir ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${doc_dir})
set(changelog ${PROJECT_BINARY_DIR}/debian/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
                   COMMAND gzip -9 -n -f -k ${changelog}
                   DEPENDS ${changelog}
                   VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
install(FILES ${changelog}.gz DESTINATION ${doc_dir})

# The documents as Debian keeps them: text compressed with gzip -9n, in the folders the README's
# links name, the pictures as they are.
file(GLOB guides CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/pictures/*.png)
set(document_archives)
foreach(document README.md ${guides})
  set(copy ${PROJECT_BINARY_DIR}/doc/${document})
  get_filename_component(folder ${document} DIRECTORY)
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${document} ${copy}
                     COMMAND gzip -9 -n -f ${copy}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${document}
                     VERBATIM)
  install(FILES ${copy}.gz DESTINATION ${doc_dir}/${folder})
  list(APPEND document_archives ${copy}.gz)
endforeach()
add_custom_target(documents ALL DEPENDS ${document_archives})
install(FILES ${pictures} DESTINATION ${doc_dir}/docs/pictures)

set(CPACK_PACKAGE_NAME odflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ODFLASH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ODFLASH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for the DVD-ROM QMX4417C drive")
# The synopsis comes from the summary; these lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "odflash rewrites the firmware of the IDE/ATAPI drive DVD-ROM QMX4417C through
its vendor download mode, on a PC with a legacy IDE controller, from an Intel
HEX image. odflash-sim runs the same update in a simulated PC, to rehearse it
before a real drive is touched.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  # Static programs: nothing to depend on, and dpkg --print-architecture would say amd64.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides-i386
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME odflash)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
