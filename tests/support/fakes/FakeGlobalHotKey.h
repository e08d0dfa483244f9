#pragma once

#include "platform/GlobalHotKey.h"

#include <QList>
#include <QObject>
#include <QSet>

// Records registrations; `refuse` makes the next ones fail with that status, and
// press() fires the handler as a real press would (on a later turn of the loop).
class FakeGlobalHotKey final : public GlobalHotKey
{
public:
    void installHandler(std::function<void()> onPress) override
    {
        handler = std::move(onPress);
        ++handlerInstalls;
    }

    Registration registerHotKey(QKeyCombination keys) override
    {
        registrations.append(keys);
        if (refuse != 0)
            return {refuse, 0};
        const Id id = ++lastId;
        live.insert(id);
        return {0, id};
    }

    void unregisterHotKey(Id id) override
    {
        unregistrations.append(id);
        live.remove(id);
    }

    void press()
    {
        if (!live.isEmpty() && handler)
            QMetaObject::invokeMethod(
                &m_presses,
                [this] {
                    if (handler)
                        handler();
                },
                Qt::QueuedConnection);
    }

    std::function<void()> handler;
    int handlerInstalls = 0;
    int refuse = 0;
    QList<QKeyCombination> registrations;
    QList<Id> unregistrations;
    QSet<Id> live;
    Id lastId = 0;

private:
    QObject m_presses;
};
