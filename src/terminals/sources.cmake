target_sources(quorbel_models PRIVATE
  terminals/AgentLauncher.cpp
  terminals/AgentLauncherHosts.cpp
  terminals/AppleScriptQueue.cpp
  terminals/EnvironmentCheck.cpp
  terminals/GhHosts.cpp
  terminals/OrcaCLI.cpp
  terminals/OrcaTerminal.cpp
  terminals/PaneFocus.cpp
  terminals/ProcessRunner.cpp
  terminals/ProtectedFolders.cpp
  terminals/RecentProjects.cpp
  terminals/SessionFocus.cpp
  terminals/SessionFocusRoute.cpp
  terminals/TerminalApp.cpp
  terminals/TerminalPanes.cpp
  terminals/TerminalRunner.cpp
  terminals/Worktrees.cpp
)
target_sources(quorbel_views PRIVATE
  terminals/TerminalRow.cpp
)
