#pragma once

// Players that the test drives by hand: notices and answers are emitted by the
// test; commands are recorded.
#include "platform/MediaPlayers.h"

#include <QSet>
#include <QStringList>

namespace TestSupport {

class FakeMediaPlayers final : public MediaPlayers
{
public:
    QStringList calls;
    QSet<Player> installed;

    void poll() override { calls << QStringLiteral("poll"); }
    void fetchPosition(Player p) override { calls << QStringLiteral("position %1").arg(int(p)); }
    void send(Player p, Command c) override { calls << QStringLiteral("send %1 %2").arg(int(p)).arg(int(c)); }
    void seek(Player p, double s) override { calls << QStringLiteral("seek %1 %2").arg(int(p)).arg(s); }
    bool open(Player p) override
    {
        calls << QStringLiteral("open %1").arg(int(p));
        return installed.contains(p);
    }
    bool isInstalled(Player p) const override { return installed.contains(p); }
};

} // namespace TestSupport
