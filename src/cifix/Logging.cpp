/*
 * Defines the category object behind lcFix, shared by the code that logs through it.
 */
#include "cifix/Logging.h"

Q_LOGGING_CATEGORY(lcFix, "app.quorbel.fix")
