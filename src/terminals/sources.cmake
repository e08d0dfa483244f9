target_sources(quorbel_core PRIVATE
  terminals/EnvironmentCheck.cpp
)
