target_sources(quorbel_views PRIVATE
  onboarding/ConnectStep.cpp
  onboarding/Feedback.cpp
  onboarding/FeedbackWindow.cpp
  onboarding/IntroSteps.cpp
  onboarding/Logging.cpp
  onboarding/OnboardingView.cpp
  onboarding/OnboardingWindow.cpp
  onboarding/SetupStep.cpp
  onboarding/StepPieces.cpp
  onboarding/TerminalRow.cpp
)
