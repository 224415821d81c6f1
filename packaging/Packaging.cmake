# Installation and the Debian package (scripts/package): the program, the recorder, the
# simulator, a desktop entry and icon, man pages; dependencies from the libraries the programs
# link (dpkg-shlibdeps).
include(GNUInstallDirs)
install(TARGETS trelvik trelvik-record trelvik-mpu-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/trelvik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The file kinds the program opens, for the file manager (update-mime-database runs from a
# trigger of shared-mime-info when the package is installed).
install(FILES ${CMAKE_SOURCE_DIR}/packaging/trelvik-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME trelvik.xml)
install(FILES ${CMAKE_SOURCE_DIR}/src/platform/gui/icons/trelvik.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvik)

# Man pages and the changelog, compressed as Debian's policy wants them (no name or time stamp).
set(compressed)
foreach(page trelvik trelvik-record trelvik-mpu-sim)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                     COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
                     DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1)
  list(APPEND compressed ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/doc/changelog COPYONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
                   COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/doc/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog)
list(APPEND compressed ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trelvik)
add_custom_target(packaging_files ALL DEPENDS ${compressed})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trelvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Trelvik developers <developers@trelvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "oscilloscope for microcontroller firmware over a serial line")
set(CPACK_PACKAGE_DESCRIPTION "Trelvik asks a microcontroller board over a serial port to stream
the values of up to four variables once per sampling period and plots them
live, 1.5 million points deep per channel. It navigates, measures and saves
captures, exports them as CSV, and records from scripts without a window
(trelvik-record). A simulated board (trelvik-mpu-sim) is included.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
