# Installation and the Debian package (cpack -G DEB; scripts/package runs it).
include(GNUInstallDirs)

install(TARGETS kestrova-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES README.md docs/cli.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/help DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Man pages, compressed as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(KESTROVA_MAN_PAGES)
foreach(page kestrova.1 kestrova-cli.1)
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/docs/man/${page} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}
    VERBATIM)
  list(APPEND KESTROVA_MAN_PAGES ${out})
endforeach()
add_custom_target(kestrova_man_pages ALL DEPENDS ${KESTROVA_MAN_PAGES})
if(NOT KESTROVA_GUI)
  list(REMOVE_ITEM KESTROVA_MAN_PAGES ${CMAKE_BINARY_DIR}/man/kestrova.1.gz)
endif()
install(FILES ${KESTROVA_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_CONTACT "${KESTROVA_SUPPORT_EMAIL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds deleted files on FAT and NTFS volumes and recovers them")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kestrova reads FAT12, FAT16, FAT32 and NTFS volumes sector by sector, finds deleted\n files and folders, shows their recovery chances and writes the chosen ones into a\n folder on another drive. It never writes to the scanned volume. The package holds\n the desktop program kestrova and the command-line program kestrova-cli.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # kestrova_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)   # dependencies from the shared libraries linked
# Names read from a volume can be in any script: a font with CJK characters shows them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
