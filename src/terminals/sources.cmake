target_sources(quorbel_core PRIVATE
  terminals/AppleScriptQueue.cpp
  terminals/EnvironmentCheck.cpp
  terminals/OrcaCLI.cpp
  terminals/OrcaTerminal.cpp
  terminals/ProcessRunner.cpp
  terminals/ProtectedFolders.cpp
  terminals/SessionFocus.cpp
)
