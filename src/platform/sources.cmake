target_sources(quorbel_platform PRIVATE
  platform/AppActivations.h # header only: listed for moc
  platform/AppIdentity.cpp
  platform/AppleEvents.cpp
  platform/BoundedImage.cpp
  platform/BundleInfo.cpp
  platform/Clock.cpp
  platform/DesktopSession.cpp
  platform/Dispatch.cpp
  platform/ProgramEnvironment.cpp
  platform/EventMonitors.h # header only: listed for moc
  platform/HttpClient.cpp
  platform/Log.cpp
  platform/MediaPlayers.cpp
  platform/Notifier.cpp
  platform/Permissions.cpp
  platform/ProcessExitWatch.h # header only: listed for moc
  platform/ProcessProbe.cpp
  platform/PowerEvents.h # header only: listed for moc
  platform/ReduceMotion.h # header only: listed for moc
  platform/Screens.cpp
  platform/SecureRandom.cpp
  platform/SecureStore.cpp
  platform/StoredFile.cpp
  platform/TimelineHub.cpp
  platform/UserDefaults.cpp
  platform/ViewTransitions.cpp
  platform/Words.cpp
)
# The Linux backends of the interfaces above: only app/ (which picks them),
# platform/ itself and tests include these headers.
target_sources(quorbel_platform PRIVATE
  platform/linux/ChildProcess.cpp
  platform/linux/DBusNotifier.cpp
  platform/linux/Descriptors.cpp
  platform/linux/DesktopEventMonitors.cpp
  platform/linux/EpollLoop.cpp
  platform/linux/FileMove.cpp
  platform/linux/FileSwap.cpp
  platform/linux/FileSystem.cpp
  platform/linux/FileWatcher.cpp
  platform/linux/FolderWatch.cpp
  platform/linux/GSettings.cpp
  platform/linux/GnomeDesktopPicture.cpp
  platform/linux/GnomeReduceMotion.cpp
  platform/linux/LogindPowerEvents.cpp
  platform/linux/MprisPlayers.cpp
  platform/linux/MprisWatch.cpp
  platform/linux/OverlayStacking.cpp
  platform/linux/PrivateFile.cpp
  platform/linux/ProcessExitWatch.cpp
  platform/linux/ProcessTable.cpp
  platform/linux/QtScreens.cpp
  platform/linux/QuitSignals.cpp
  platform/linux/RegularFile.cpp
  platform/linux/SandboxFilter.cpp
  platform/linux/SocketListener.cpp
  platform/linux/SocketServer.cpp
  platform/linux/SystemWorkspace.cpp
  platform/linux/UnixSocket.cpp
  platform/linux/UserAccount.cpp
  platform/linux/X11.cpp
  platform/linux/X11AppActivations.cpp
  platform/linux/X11DisplayReach.cpp
  platform/linux/X11GlobalHotKey.cpp
  platform/linux/X11InputWatch.cpp
  platform/linux/X11WindowBlit.cpp
  platform/linux/XdgLoginItem.cpp
)
