target_sources(quorbel_core PRIVATE
  pr_tabs/CIFixer.cpp
  pr_tabs/CIFixWork.cpp
  pr_tabs/HostMark.cpp
  pr_tabs/PipelineSpinner.cpp
  pr_tabs/SetupPrompt.cpp
)
