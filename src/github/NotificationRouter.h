#pragma once

#include "platform/Notifier.h"

// The one delegate of the user notifications: a click opens what the
// notification is about, the "fix" action of a failed run starts the CI fixer.
class NotificationRouter final : public Notifier::Delegate
{
public:
    static NotificationRouter& shared();

    void didReceive(const Notifier::Response& response) override;

private:
    NotificationRouter() = default;
};
