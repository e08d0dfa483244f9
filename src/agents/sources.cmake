target_sources(quorbel_core PRIVATE
  agents/AgentBridge.cpp
  agents/Agents.cpp
  agents/ClaudeHooks.cpp
)
