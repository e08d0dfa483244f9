target_sources(quorbel_core PRIVATE
  github/GitHubActions.cpp
  github/GitHubClient.cpp
  github/GitHubEvent.cpp
)
