#pragma once

#include "platform/Notifier.h"

// For tests: records what would be shown and lets a test click.
class FakeNotifier final : public Notifier
{
public:
    bool granted = true;
    int authorizationRequests = 0;
    QList<Category> categories;
    QList<Request> delivered;

    void requestAuthorization(std::function<void(bool granted)> completion) override
    {
        ++authorizationRequests;
        completion(granted);
    }
    void setCategories(const QList<Category>& c) override { categories = c; }
    void deliver(const Request& request) override { delivered.append(request); }

    // The user clicks the delivered notification (or one of its actions).
    void click(const QString& identifier, const QString& action = defaultActionIdentifier())
    {
        for (const auto& r : delivered)
            if (r.identifier == identifier)
                route({identifier, action, r.userInfo});
    }
};
