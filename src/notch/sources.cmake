target_sources(quorbel_core PRIVATE
  notch/NotchPanelController.cpp
)
