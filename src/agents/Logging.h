#pragma once

#include <QLoggingCategory>

// "app.quorbel.hooks": the hook server, its token and the hook entries in the settings file.
Q_DECLARE_LOGGING_CATEGORY(lcHooks)
// "app.quorbel.brief": the session briefs.
Q_DECLARE_LOGGING_CATEGORY(lcBrief)
