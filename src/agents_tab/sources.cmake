target_sources(quorbel_models PRIVATE
  agents_tab/NewAgentModel.cpp
  agents_tab/SessionActivity.cpp
)
target_sources(quorbel_views PRIVATE
  agents_tab/AgentRow.cpp
  agents_tab/AgentsNotch.h # header only: listed for moc
  agents_tab/AgentsFooter.cpp
  agents_tab/AgentsView.cpp
  agents_tab/ApprovalCard.cpp
  agents_tab/CapsuleButton.cpp
  agents_tab/InlineMarkdown.cpp
  agents_tab/NewAgentView.cpp
  agents_tab/Outline.cpp
  agents_tab/QuestionCard.cpp
  agents_tab/SessionDetailView.cpp
  agents_tab/SessionPagePieces.cpp
  agents_tab/StatusPill.cpp
)
