target_sources(quorbel_models PRIVATE
  reviews/PRCheckout.cpp
  reviews/PRReviews.cpp
)
target_sources(quorbel_views PRIVATE
  reviews/DetailPieces.cpp
  reviews/DetailSections.cpp
  reviews/ReviewProfilesWindow.cpp
)
