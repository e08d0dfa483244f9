target_sources(quorbel_models PRIVATE
  github/CIFixer.cpp
  github/CIFixWork.cpp
  github/GitHubActions.cpp
  github/GitHubAlerts.cpp
  github/GitHubClient.cpp
  github/GitHubEvent.cpp
  github/GitHubGraphQL.cpp
  github/GitHubPollApply.cpp
  github/GitHubPoller.cpp
  github/GitHubPullRequests.cpp
  github/GitHubRest.cpp
  github/GitHubRun.cpp
  github/GitHubTabLists.cpp
  github/GitPushWatcher.cpp
  github/MergeQueue.cpp
  github/PullRequest.cpp
)
