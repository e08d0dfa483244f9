# Where `cmake --install` puts the program and what the desktop needs to list it:
# the binary, its desktop entry, its icon in the hicolor theme and its AppStream
# metadata. The release build is the one to install: the test build's program
# needs its shared libraries from the build folder.
set(QUORBEL_RELEASE_DATE "2026-12-16")

install(TARGETS quorbel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry starts the program where this install puts it, so it is
# written at install time: `cmake --install --prefix` anywhere needs no new
# configure and no new build. It is staged in the build folder and removed
# again, leaving nothing there that a `sudo` install would own.
install(CODE "
  set(_bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${_bindir}\")
    set(_bindir \"\${CMAKE_INSTALL_PREFIX}/\${_bindir}\")
  endif()
  set(_datadir \"${CMAKE_INSTALL_DATADIR}\")
  if(NOT IS_ABSOLUTE \"\${_datadir}\")
    set(_datadir \"\${CMAKE_INSTALL_PREFIX}/\${_datadir}\")
  endif()
  set(QUORBEL_INSTALLED_BINARY \"\${_bindir}/quorbel\")
  set(QUORBEL_APP_ID \"${QUORBEL_APP_ID}\")
  set(_stage \"${CMAKE_BINARY_DIR}/CMakeFiles/quorbel-desktop-entry\")
  file(REMOVE_RECURSE \"\${_stage}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${QUORBEL_APP_ID}.desktop.in\"
    \"\${_stage}/${QUORBEL_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${_datadir}/applications\" TYPE FILE
    FILES \"\${_stage}/${QUORBEL_APP_ID}.desktop\")
  file(REMOVE_RECURSE \"\${_stage}\")
")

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
