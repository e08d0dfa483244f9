/*
 * Defines the logging category the header declares, once for the program.
 */
#include "onboarding/Logging.h"

Q_LOGGING_CATEGORY(lcOnboarding, "app.quorbel.onboarding")
