target_sources(quorbel_core PRIVATE
  desk/Artwork.cpp
  desk/NowPlaying.cpp
  desk/NowPlayingView.cpp
  desk/ProjectGroups.cpp
  desk/ScreenshotDelivery.cpp
  desk/ScreenshotPickerView.cpp
  desk/Screenshots.cpp
  desk/Shelf.cpp
  desk/ShelfView.cpp
)
