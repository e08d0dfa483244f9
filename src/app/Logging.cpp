/*
 * Defines the logging category that the header declares for its users.
 */
#include "app/Logging.h"

Q_LOGGING_CATEGORY(lcApp, "app.quorbel.app")
