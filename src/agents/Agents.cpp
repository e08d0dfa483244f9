#include "agents/Agents.h"

#include "agents/AgentBridge.h"

Agents::Agents(AgentBridge* bridge, QObject* parent)
    : QObject(parent)
    , m_bridge(bridge)
{
}

Agents::~Agents() = default;

QList<Agents::Session> Agents::needsAttention() const
{
    QList<Session> out;
    for (const auto& s : m_sessions)
        if (s.status == Status::waiting)
            out.append(s);
    return out;
}

QList<Agents::Session> Agents::working() const
{
    QList<Session> out;
    for (const auto& s : m_sessions)
        if (s.status == Status::working)
            out.append(s);
    return out;
}

void Agents::acknowledge(const QString&)
{
}

void Agents::refresh()
{
}
