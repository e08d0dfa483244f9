target_sources(quorbel_models PRIVATE
  settings/Setting.h # header only
  settings/Settings.cpp
)
