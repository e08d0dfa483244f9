#pragma once

#include <QLoggingCategory>

// "app.quorbel.screenshot": the screenshot folder and its deliveries.
Q_DECLARE_LOGGING_CATEGORY(lcScreenshot)
