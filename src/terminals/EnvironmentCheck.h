#pragma once

#include <QObject>

// The installed-tools check: which agents, profiles, terminals and tools exist.
class EnvironmentCheck final : public QObject
{
    Q_OBJECT
public:
    static EnvironmentCheck& shared();

    // Re-detects the installed tools in the background.
    void refresh();

Q_SIGNALS:
    void changed();

private:
    EnvironmentCheck() = default;
};
