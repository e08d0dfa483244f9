target_sources(quorbel_core PRIVATE
  pr_tabs/CIFixer.cpp
  pr_tabs/HostMark.cpp
  pr_tabs/PipelineSpinner.cpp
)
