// The test kit's notification service; its class is in the header.
#include "FakeNotificationService.h"
