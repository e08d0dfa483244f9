target_sources(quorbel_models PRIVATE
  github/CIFixer.cpp
  github/CIFixWork.cpp
  github/GitHubActions.cpp
  github/GitHubActionsAlerts.cpp
  github/GitHubActionsApply.cpp
  github/GitHubActionsLists.cpp
  github/GitHubActionsMerge.cpp
  github/GitHubClient.cpp
  github/GitHubEvent.cpp
  github/GitHubGraphQL.cpp
  github/GitHubLogins.cpp
  github/GitHubPullRequests.cpp
  github/GitHubRest.cpp
  github/GitHubRun.cpp
  github/GitPushWatcher.cpp
  github/PullRequest.cpp
)
