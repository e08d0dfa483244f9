#pragma once

#include <QLoggingCategory>

// "app.quorbel.github": GitHub's API.
Q_DECLARE_LOGGING_CATEGORY(lcGitHub)
