#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// User notifications: authorization, categories with actions, delivery, and a
// delegate that hears the user's clicks. Main thread only, except deliver(),
// which may be called from any thread.
class Notifier
{
public:
    struct Action
    {
        QString identifier;
        QString title;
        bool operator==(const Action&) const = default;
    };
    struct Category
    {
        QString identifier;
        QList<Action> actions;
        bool operator==(const Category&) const = default;
    };
    struct Request
    {
        QString identifier; // a later request with the same identifier replaces the notification
        QString title;
        QString subtitle;
        QString body;
        QVariantMap userInfo;
        bool sound = false;
        QString categoryIdentifier; // empty: no category, no actions
    };
    struct Response
    {
        QString notificationIdentifier;
        QString actionIdentifier; // defaultActionIdentifier for a click on the notification
        QVariantMap userInfo;
        bool operator==(const Response&) const = default;
    };

    // A click on the notification itself.
    static QString defaultActionIdentifier();

    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual void didReceive(const Response& response) = 0;
        // The notification went away (expired, closed, or dismissed by the user).
        virtual void didClose(const QString& identifier, bool byUser)
        {
            Q_UNUSED(identifier);
            Q_UNUSED(byUser);
        }
    };

    virtual ~Notifier() = default;

    // The desktop's notification service.
    static Notifier& standard();

    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    Delegate* delegate() const { return m_delegate; }

    // Calls completion on the main thread with whether notifications can be shown.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Replaces every category.
    virtual void setCategories(const QList<Category>& categories) = 0;
    virtual void deliver(const Request& request) = 0;

    // Text for a notification body with the service's markup characters escaped.
    static QString escapeMarkup(const QString& text);

protected:
    void route(const Response& response)
    {
        if (m_delegate)
            m_delegate->didReceive(response);
    }

private:
    Delegate* m_delegate = nullptr;
};
