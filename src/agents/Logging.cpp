/*
 * Defines the two logging categories that the agent code uses.
 */
#include "agents/Logging.h"

Q_LOGGING_CATEGORY(lcHooks, "app.quorbel.hooks")
Q_LOGGING_CATEGORY(lcBrief, "app.quorbel.brief")
