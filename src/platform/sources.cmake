target_sources(quorbel_platform PRIVATE
  platform/AppIdentity.cpp
  platform/AppActivations.cpp
  platform/AppleEvents.cpp
  platform/BundleInfo.cpp
  platform/Clock.cpp
  platform/Dispatch.cpp
  platform/HttpClient.cpp
  platform/EventMonitors.cpp
  platform/FileMove.cpp
  platform/FileSwap.cpp
  platform/FileWatcher.cpp
  platform/GlobalHotKey.cpp
  platform/Log.cpp
  platform/LoginItem.cpp
  platform/MediaPlayers.cpp
  platform/Permissions.cpp
  platform/ProcessTable.cpp
  platform/QuitSignals.cpp
  platform/RegularFile.cpp
  platform/Notifier.cpp
  platform/SecureRandom.cpp
  platform/Screens.cpp
  platform/SecureStore.cpp
  platform/UnixSocket.cpp
  platform/UserDefaults.cpp
  platform/Workspace.cpp
)
# Header-only interfaces with signals, listed for moc.
target_sources(quorbel_platform PRIVATE
  platform/PowerEvents.h
  platform/ReduceMotion.h
)
# Linux backends.
target_sources(quorbel_platform PRIVATE
  platform/linux/GSettings.cpp
  platform/linux/GnomeDesktopPicture.cpp
  platform/linux/GnomeReduceMotion.cpp
  platform/linux/LogindPowerEvents.cpp
  platform/linux/MprisPlayers.cpp
)
