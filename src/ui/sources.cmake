target_sources(quorbel_views PRIVATE
  ui/Animations.cpp
  ui/ClaudeSpinner.cpp
  ui/ClockGlyph.cpp
  ui/Fill.cpp
  ui/Fonts.cpp
  ui/HoverRegistry.cpp
  ui/PaintedIcon.cpp
  ui/Palette.cpp
  ui/PlainButton.cpp
  ui/PulsingBadge.cpp
  ui/RightClickMenu.cpp
  ui/Stack.cpp
  ui/Symbol.cpp
  ui/Text.cpp
  ui/ToolBadge.cpp
)
include(${CMAKE_SOURCE_DIR}/resources/symbols.cmake)
