/*
 * Shows the open shortcut on a small button and lets the user replace it by pressing keys. A click
 * toggles recording; while it is on, an event filter on the whole application takes the key
 * presses and passes them to handleKey(), which changes the shortcut and stops, or keeps waiting.
 * refresh() rebuilds the label from m_recording and the shared OpenShortcut, whose keysChanged
 * signal triggers it too.
 */
#include "app/ShortcutRecorder.h"

#include "app/OpenShortcut.h"
#include "app/SettingsRows.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"

#include <QApplication>
#include <QEvent>
#include <QHideEvent>
#include <QKeyEvent>

ShortcutRecorder::ShortcutRecorder(OpenShortcut& shortcut, QWidget* parent)
    : PlainButton(parent, HoverSource::widget)
    , m_shortcut(shortcut)
{
    setObjectName(QStringLiteral("ShortcutRecorder"));
    // The look of the settings window's other small buttons.
    m_text = SmallButton::styleButton(this, QString());
    setToolTip(QStringLiteral("Click, then press the keys. ⌫ turns the shortcut off, Esc cancels."));
    setAction([this] { m_recording ? stop() : start(); });
    connect(&m_shortcut, &OpenShortcut::keysChanged, this, &ShortcutRecorder::refresh);
    refresh();
}

ShortcutRecorder::~ShortcutRecorder()
{
    // Takes the filter off while the label still exists, since stop() also sets its text.
    stop();
}

QString ShortcutRecorder::titleFor(bool recording, const OpenShortcut& shortcut)
{
    if (recording)
        return QStringLiteral("Type a shortcut…");
    return shortcut.keys() ? OpenShortcut::title(*shortcut.keys()) : QStringLiteral("None");
}

void ShortcutRecorder::start()
{
    m_recording = true;
    // m_monitor pairs installing with removing, so a second start() while recording installs
    // nothing more.
    if (!m_monitor) {
        qApp->installEventFilter(this);
        m_monitor = true;
    }
    refresh();
}

void ShortcutRecorder::stop()
{
    m_recording = false;
    if (m_monitor) {
        qApp->removeEventFilter(this);
        m_monitor = false;
    }
    refresh();
}

QString ShortcutRecorder::text() const
{
    return m_text->text();
}

void ShortcutRecorder::refresh()
{
    m_text->setText(titleFor(m_recording, m_shortcut));
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    // Every key press sent to the application is the recorder's while it
    // records: none reaches the settings window or its shortcuts.
    if (event->type() == QEvent::ShortcutOverride) {
        // Qt sends this ahead of the KeyPress. Accepting it makes the key arrive as an ordinary
        // press, recorded below, instead of firing a matching shortcut.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        handleKey(key->keyCombination());
        return true;
    }
    return PlainButton::eventFilter(watched, event);
}

void ShortcutRecorder::handleKey(QKeyCombination pressed)
{
    // Only the key is looked at here, so these three act the same with modifiers held and can't be
    // recorded themselves.
    switch (pressed.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        m_shortcut.set(std::nullopt);
        stop();
        return;
    case Qt::Key_Escape:
        stop();
        return;
    default:
        break;
    }
    // A modifier alone, or a key no combination can use: keep recording.
    if (const auto keys = OpenShortcut::keys(pressed.key(), pressed.keyboardModifiers())) {
        m_shortcut.set(*keys);
        stop();
    }
}

void ShortcutRecorder::hideEvent(QHideEvent* event)
{
    // A hidden button must not go on swallowing the application's keys.
    stop();
    PlainButton::hideEvent(event);
}
