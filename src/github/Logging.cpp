/*
 * Defines the category once, for all users of its header.
 */
#include "github/Logging.h"

Q_LOGGING_CATEGORY(lcGitHub, "app.quorbel.github")
