#pragma once

#include "platform/Notifier.h"

#include <QString>
#include <QUrl>

#include <functional>

// The one delegate of the user notifications: a click opens what the
// notification is about ("url"), or brings a finished turn's session forward
// ("session"); the "fix" action of a failed run starts the CI fixer. Where each
// goes is given by the application's assembly; every route runs on a later turn
// of the main queue.
class NotificationRouter final : public Notifier::Delegate
{
public:
    struct Routes
    {
        std::function<void(const QString& repo, const QString& branch)> fix;
        // A web page (http or https only: the address comes from outside).
        std::function<void(const QUrl& url)> open;
        // A session id as the session registry gives it.
        std::function<void(const QString& sessionID)> session;
    };

    explicit NotificationRouter(Routes routes);

    void didReceive(const Notifier::Response& response) override;

private:
    Routes m_routes;
};
