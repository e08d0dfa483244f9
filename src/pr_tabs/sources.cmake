target_sources(quorbel_core PRIVATE
  pr_tabs/CIFixer.cpp
)
