#include "github/Logging.h"

Q_LOGGING_CATEGORY(lcGitHub, "app.quorbel.github")
Q_LOGGING_CATEGORY(lcFix, "app.quorbel.fix")
