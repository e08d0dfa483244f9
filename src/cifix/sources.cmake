target_sources(quorbel_models PRIVATE
  cifix/CIFixer.cpp
  cifix/CIFixWork.cpp
  cifix/Logging.cpp
)
