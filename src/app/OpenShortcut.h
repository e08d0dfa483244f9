#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class GlobalHotKey;
class Settings;

// The global key combination that opens and closes the notch. It is stored in
// the settings ("openShortcut"), grabbed through the hot-key service and runs its action when
// pressed. One per run, made by the application's assembly on the platform's
// hot-key service.
class OpenShortcut final : public QObject
{
    Q_OBJECT
public:
    // `action` is what a press does (required).
    OpenShortcut(Settings& settings, GlobalHotKey& hotKeys, std::function<void()> action, QObject* parent = nullptr);
    ~OpenShortcut() override;

    // Super + Alt + N.
    static QKeyCombination defaultKeys();

    // The current combination; none means the shortcut is off.
    const std::optional<QKeyCombination>& keys() const { return m_keys; }

    // Does what a press does.
    void action() const { m_action(); }

    // (Re)installs the hot key for the current combination.
    void registerShortcut();
    // Changes, stores and re-registers the combination; none turns it off.
    void set(const std::optional<QKeyCombination>& keys);
    // Whether the server holds the current combination for us.
    bool isRegistered() const { return m_hotKey != 0; }

    // The combination as shown: "Ctrl+Alt+Shift+Super+" with only the modifiers
    // held, then the key's label.
    static QString title(QKeyCombination keys);

    // The combination for a key press; a shifted symbol counts as its key
    // (Ctrl+Shift+! is Ctrl+Shift+1). None without Ctrl, Alt or Super, and none
    // for a key that cannot be one (a modifier alone, an unknown key).
    static std::optional<QKeyCombination> keys(Qt::Key key, Qt::KeyboardModifiers modifiers);

    // The text stored in the settings (empty when off), and its reading: text
    // that is no single key combination reads as off.
    static QString encode(const std::optional<QKeyCombination>& keys);
    static std::optional<QKeyCombination> decode(const QString& text);
    // The form stored by earlier versions: JSON {keyCode, modifiers, key} of
    // fixed key codes and a modifier mask ("null" when off). Read once, then
    // stored anew.
    static std::optional<QKeyCombination> decodeOldForm(const QByteArray& data);

Q_SIGNALS:
    void keysChanged();

private:
    Settings& m_settings;
    GlobalHotKey& m_hotKeys;
    std::function<void()> m_action;
    std::optional<QKeyCombination> m_keys;
    quint32 m_hotKey = 0;
    bool m_handlerInstalled = false;
};
