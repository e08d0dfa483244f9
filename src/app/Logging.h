#pragma once

#include <QLoggingCategory>

// "app.quorbel.app": the application: start-up, updates, the desktop picture.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
