target_sources(quorbel_views PRIVATE
  review_views/DetailFacts.cpp
  review_views/DetailPieces.cpp
  review_views/DetailSections.cpp
  review_views/PRDetailView.cpp
  review_views/ProfileEditor.cpp
  review_views/ReviewChips.cpp
  review_views/ReviewComposer.cpp
  review_views/ReviewMark.cpp
  review_views/ReviewProfilesWindow.cpp
)
