#pragma once

#include <QLoggingCategory>

// "app.quorbel.fix": the CI fixer.
Q_DECLARE_LOGGING_CATEGORY(lcFix)
