/*
 * Holds the single definition of lcScreenshot; its messages are filtered by this name.
 */
#include "desk/Logging.h"

Q_LOGGING_CATEGORY(lcScreenshot, "app.quorbel.screenshot")
