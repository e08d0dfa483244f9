target_sources(quorbel_views PRIVATE
  pr_tabs/CIView.cpp
  pr_tabs/FixButton.cpp
  pr_tabs/MergeAlert.cpp
  pr_tabs/MergeButton.cpp
  pr_tabs/PullRequestRow.cpp
  pr_tabs/PullRequestsView.cpp
  pr_tabs/PushRow.cpp
  pr_tabs/RepoChips.cpp
)
