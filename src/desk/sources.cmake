target_sources(quorbel_core PRIVATE
)
