#pragma once

#include <QLoggingCategory>

// "app.quorbel.github": GitHub's API.
Q_DECLARE_LOGGING_CATEGORY(lcGitHub)
// "app.quorbel.fix": the CI fixer.
Q_DECLARE_LOGGING_CATEGORY(lcFix)
