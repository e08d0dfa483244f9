target_sources(quorbel_models PRIVATE
  reviews/Logging.cpp
  reviews/PRCheckout.cpp
  reviews/PRReviews.cpp
  reviews/ReviewCombined.cpp
  reviews/ReviewCommand.cpp
  reviews/ReviewConfig.cpp
  reviews/ReviewFolders.cpp
  reviews/ReviewProfiles.cpp
  reviews/ReviewProxy.cpp
  reviews/ReviewQueue.cpp
  reviews/ReviewRecord.cpp
  reviews/ReviewResume.cpp
  reviews/ReviewSandbox.cpp
  reviews/ReviewSkills.cpp
  reviews/ReviewText.cpp
)
target_sources(quorbel_views PRIVATE
  reviews/DetailPieces.cpp
  reviews/DetailSections.cpp
  reviews/PRDetailView.cpp
  reviews/ProfileEditor.cpp
  reviews/ReviewChips.cpp
  reviews/ReviewComposer.cpp
  reviews/ReviewProfilesWindow.cpp
)
