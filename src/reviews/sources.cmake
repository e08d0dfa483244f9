target_sources(quorbel_models PRIVATE
  reviews/PRReviews.cpp
  reviews/ReviewCombined.cpp
  reviews/ReviewCommand.cpp
  reviews/ReviewFolders.cpp
  reviews/ReviewProfiles.cpp
  reviews/ReviewResume.cpp
  reviews/ReviewRun.cpp
  reviews/ReviewSandbox.cpp
  reviews/ReviewSkills.cpp
)
target_sources(quorbel_views PRIVATE
  reviews/ReviewProfilesWindow.cpp
)
