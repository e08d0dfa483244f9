#pragma once

#include <QLoggingCategory>

// "app.quorbel.review": the review runs.
Q_DECLARE_LOGGING_CATEGORY(lcReview)
