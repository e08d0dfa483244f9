target_sources(quorbel_core PRIVATE
  github/GitHubActions.cpp
  github/GitHubEvent.cpp
  github/NotificationRouter.cpp
)
