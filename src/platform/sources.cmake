target_sources(quorbel_platform PRIVATE
  platform/Clock.cpp
  platform/Dispatch.cpp
  platform/Log.cpp
  platform/UserDefaults.cpp
)
