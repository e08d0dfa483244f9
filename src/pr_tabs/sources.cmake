target_sources(quorbel_models PRIVATE
  pr_tabs/CIFixer.cpp
)
target_sources(quorbel_views PRIVATE
  pr_tabs/HostMark.cpp
  pr_tabs/PipelineSpinner.cpp
)
