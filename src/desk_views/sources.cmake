target_sources(quorbel_views PRIVATE
  desk_views/NowPlayingView.cpp
  desk_views/ScreenshotPickerView.cpp
  desk_views/ShelfView.cpp
)
