target_sources(quorbel_core PRIVATE
  terminals/EnvironmentCheck.cpp
  terminals/ProcessRunner.cpp
  terminals/ProtectedFolders.cpp
  terminals/SessionFocus.cpp
)
