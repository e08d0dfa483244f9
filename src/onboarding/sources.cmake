target_sources(quorbel_views PRIVATE
  onboarding/OnboardingWindow.cpp
  onboarding/SetupPrompt.cpp
)
