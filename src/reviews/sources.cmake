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
  reviews/ReviewVerdict.cpp
)
