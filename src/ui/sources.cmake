target_sources(quorbel_core PRIVATE
  ui/Animations.cpp
  ui/Fill.cpp
  ui/Fonts.cpp
  ui/HoverRegistry.cpp
  ui/MinutesAgo.cpp
  ui/PaintedIcon.cpp
  ui/Palette.cpp
  ui/PlainButton.cpp
  ui/ProgressSpinner.cpp
  ui/Stack.cpp
  ui/Symbol.cpp
  ui/Text.cpp
)
include(${CMAKE_SOURCE_DIR}/resources/symbols.cmake)
