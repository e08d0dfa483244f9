target_sources(quorbel_core PRIVATE
  desk/NowPlaying.cpp
  desk/Screenshots.cpp
  desk/Shelf.cpp
)
