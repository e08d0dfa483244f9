target_sources(quorbel_core PRIVATE
  reviews/PRReviews.cpp
  reviews/ReviewProfilesWindow.cpp
)
