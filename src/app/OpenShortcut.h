#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class GlobalHotKey;
class Settings;

// The global key combination that opens and closes the notch. It is stored in
// the settings ("openShortcut"), grabbed through the hot-key service and runs `action` when
// pressed. One per run, made by the application's assembly on the platform's
// hot-key service.
class OpenShortcut final : public QObject
{
    Q_OBJECT
public:
    struct Keys
    {
        quint32 keyCode = 0; // positional key code (see GlobalHotKey)
        quint32 modifiers = 0; // GlobalHotKey mask
        QString key; // the key's label

        // The combination as shown: "Ctrl+Alt+Shift+Super+" then the key, with
        // only the modifiers held.
        QString title() const;
        bool operator==(const Keys&) const = default;
    };

    OpenShortcut(Settings& settings, GlobalHotKey& hotKeys, QObject* parent = nullptr);
    ~OpenShortcut() override;

    // Super + Alt + N.
    static Keys defaultKeys();

    // The current combination; none means the shortcut is off.
    const std::optional<Keys>& keys() const { return m_keys; }

    // What a press does; set once by the application's assembly.
    std::function<void()> action = [] {};

    // (Re)installs the hot key for the current combination.
    void registerShortcut();
    // Changes, stores and re-registers the combination; none turns it off.
    void set(const std::optional<Keys>& keys);
    // Whether the server holds the current combination for us.
    bool isRegistered() const { return m_hotKey != 0; }

    // The combination for a key press: its key code, the modifiers held and the
    // characters the key types without modifiers. None without Ctrl, Alt or Super.
    static std::optional<Keys> keys(
        quint32 keyCode, Qt::KeyboardModifiers flags, const std::optional<QString>& characters);

    // The JSON stored in the settings ("null" when off), and its reading:
    // data that does not decode reads as off.
    static QByteArray encode(const std::optional<Keys>& keys);
    static std::optional<Keys> decode(const QByteArray& data);

Q_SIGNALS:
    void changed();

private:
    Settings& m_settings;
    GlobalHotKey& m_hotKeys;
    std::optional<Keys> m_keys;
    quint32 m_hotKey = 0;
    bool m_handlerInstalled = false;
};
