target_sources(quorbel_views PRIVATE
  notch/AlertGlow.cpp
  notch/CollapsedActivity.cpp
  notch/EqualizerBars.cpp
  notch/ExpandedContent.cpp
  notch/IndicatorView.cpp
  notch/MenuBarSpace.cpp
  notch/NotchActivity.cpp
  notch/NotchGeometry.cpp
  notch/NotchHover.cpp
  notch/NotchLayout.cpp
  notch/NotchPanel.cpp
  notch/NotchPanelController.cpp
  notch/NotchShape.cpp
  notch/NotchView.cpp
  notch/TabButton.cpp
  notch/UpdateButton.cpp
)
