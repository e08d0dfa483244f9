target_sources(quorbel_core PRIVATE
  onboarding/OnboardingWindow.cpp
  onboarding/SetupPrompt.cpp
)
