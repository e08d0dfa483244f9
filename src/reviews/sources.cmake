target_sources(quorbel_models PRIVATE
  reviews/PRReviews.cpp
)
target_sources(quorbel_views PRIVATE
  reviews/ReviewProfilesWindow.cpp
)
