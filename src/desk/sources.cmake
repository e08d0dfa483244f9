target_sources(quorbel_core PRIVATE
  desk/Artwork.cpp
  desk/NowPlaying.cpp
  desk/Screenshots.cpp
  desk/Shelf.cpp
)
