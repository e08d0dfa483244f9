target_sources(quorbel_core PRIVATE
  agents_tab/MinutesAgo.cpp
  agents_tab/PulsingBadge.cpp
  agents_tab/ToolBadge.cpp
)
