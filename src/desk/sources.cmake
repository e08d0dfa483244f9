target_sources(quorbel_models PRIVATE
  desk/Logging.cpp
  desk/NowPlaying.cpp
  desk/ProjectGroups.cpp
  desk/ScreenshotDelivery.cpp
  desk/ScreenshotFolder.cpp
  desk/Screenshots.cpp
  desk/Shelf.cpp
)
target_sources(quorbel_views PRIVATE
  desk/Artwork.cpp
  desk/NowPlayingView.cpp
  desk/ScreenshotPickerView.cpp
  desk/ShelfView.cpp
)
