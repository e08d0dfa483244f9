#pragma once

#include <QLoggingCategory>

// "app.quorbel.onboarding": the first run and feedback.
Q_DECLARE_LOGGING_CATEGORY(lcOnboarding)
