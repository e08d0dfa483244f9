target_sources(quorbel_core PRIVATE
  app/Updater.cpp
)
