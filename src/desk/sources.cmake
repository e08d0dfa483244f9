target_sources(quorbel_models PRIVATE
  desk/Logging.cpp
  desk/NowPlaying.cpp
  desk/ProjectGroups.cpp
  desk/ScreenshotDelivery.cpp
  desk/ScreenshotFolder.cpp
  desk/Screenshots.cpp
  desk/Shelf.cpp
)
