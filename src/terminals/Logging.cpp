/*
 * Defines the logging category that the header declares for other sources.
 */
#include "terminals/Logging.h"

Q_LOGGING_CATEGORY(lcFocus, "app.quorbel.focus")
