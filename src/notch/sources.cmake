target_sources(quorbel_core PRIVATE
  notch/ClaudeSpinner.cpp
  notch/EqualizerBars.cpp
  notch/NotchGeometry.cpp
  notch/NotchPanel.cpp
  notch/NotchPanelController.cpp
  notch/NotchShape.cpp
)
