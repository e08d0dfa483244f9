target_sources(quorbel_platform PRIVATE
  platform/AppIdentity.cpp
  platform/AppleEvents.cpp
  platform/BundleInfo.cpp
  platform/Clock.cpp
  platform/Dispatch.cpp
  platform/EventMonitors.cpp
  platform/Log.cpp
  platform/LoginItem.cpp
  platform/Permissions.cpp
  platform/ProcessTable.cpp
  platform/Notifier.cpp
  platform/SecureRandom.cpp
  platform/Screens.cpp
  platform/SecureStore.cpp
  platform/UserDefaults.cpp
  platform/Workspace.cpp
)
