#pragma once

#include <QLoggingCategory>

// "app.quorbel.focus": finding and raising a session's terminal.
Q_DECLARE_LOGGING_CATEGORY(lcFocus)
