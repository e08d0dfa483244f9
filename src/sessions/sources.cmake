target_sources(quorbel_models PRIVATE
  sessions/ClaudeProfiles.cpp
)
