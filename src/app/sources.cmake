target_sources(quorbel_views PRIVATE
  app/AgentsTabNotch.cpp
  app/AppAssembly.cpp
  app/AppModel.cpp
  app/AppPlatform.cpp
  app/AppPlatformGitHub.cpp
  app/Logging.cpp
  app/LogoMark.cpp
  app/MenuBarIcon.cpp
  app/ModelSeams.cpp
  app/NotchFeeds.cpp
  app/NotificationRouter.cpp
  app/OpenShortcut.cpp
  app/PopoverView.cpp
  app/PrTabsNotch.cpp
  app/QuorbelApp.cpp
  app/SingleInstance.cpp
  app/ShortcutRecorder.cpp
  app/SettingsRows.cpp
  app/TabSeams.cpp
  app/UpdateFeed.cpp
  app/Updater.cpp
  app/WallpaperRestore.cpp
  app/WireAgents.cpp
  app/WireDesk.cpp
  app/WireGitHub.cpp
  app/WireNotch.cpp
  app/WireReviews.cpp
  app/WireServices.cpp
  app/WireTabs.cpp
  app/WireWindows.cpp
)
# A static library gets its resources through an object library of Qt's
# making: it compiles our generated code, so it builds under the same defines.
qt_add_resources(quorbel_views "quorbel_brand"
  PREFIX "/quorbel"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/../resources
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/../resources/logo.svg
  OUTPUT_TARGETS quorbel_brand_targets
)
foreach(target ${quorbel_brand_targets})
  quorbel_strict(${target})
endforeach()
