#include "agents/AgentBridge.h"

AgentBridge::AgentBridge(QObject* parent)
    : QObject(parent)
{
}

AgentBridge::~AgentBridge() = default;
