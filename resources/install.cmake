# Where `cmake --install` puts the program and what the desktop needs to list it:
# the binary, its desktop entry, its icon in the hicolor theme and its AppStream
# metadata. The release build is the one to install: the test build's program
# needs its shared libraries from the build folder.
set(QUORBEL_APP_ID "app.sarnwick.Quorbel")
set(QUORBEL_RELEASE_DATE "2026-12-16")

install(TARGETS quorbel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/${QUORBEL_APP_ID}.desktop.in
  ${CMAKE_BINARY_DIR}/${QUORBEL_APP_ID}.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QUORBEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${CMAKE_CURRENT_LIST_DIR}/${QUORBEL_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/${QUORBEL_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QUORBEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(QUORBEL_ICON_SIZES 16 24 32 48 64 128 256 512)
foreach(size ${QUORBEL_ICON_SIZES})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${QUORBEL_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/logo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUORBEL_APP_ID}.svg)
