#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Software updates: checks the build's update feed and announces a newer
// release gently (a capsule in the notch, a button in the settings).
class Updater final : public QObject
{
    Q_OBJECT
public:
    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    // Whether a check can start now.
    bool canCheck() const { return m_canCheck; }
    // The version of an update waiting to be announced.
    const std::optional<QString>& available() const { return m_available; }
    // The build declares an update feed.
    bool isEnabled() const { return m_enabled; }

    void checkNow();

Q_SIGNALS:
    void changed();

private:
    bool m_canCheck = false;
    std::optional<QString> m_available;
    bool m_enabled = false;
};
