/*
 * Defines, once for the program, the logging category its header declares.
 */
#include "reviews/Logging.h"

Q_LOGGING_CATEGORY(lcReview, "app.quorbel.review")
