target_sources(quorbel_models PRIVATE
  github/GitHubActions.cpp
  github/GitHubClient.cpp
  github/GitHubEvent.cpp
)
