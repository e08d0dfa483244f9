target_sources(quorbel_core PRIVATE
  agents/AgentBridge.cpp
  agents/AgentBridgeReplies.cpp
  agents/Agents.cpp
  agents/ClaudeHooks.cpp
  agents/ClaudeSessionLocator.cpp
  agents/ClaudeSettingsFile.cpp
  agents/CodexFolders.cpp
  agents/HookServer.cpp
  agents/HookToken.cpp
  agents/HookWire.cpp
  agents/SessionControl.cpp
  agents/SessionTimeline.cpp
  agents/TerminalAnswerCheck.cpp
  agents/TranscriptLocator.cpp
  agents/TranscriptReader.cpp
)
