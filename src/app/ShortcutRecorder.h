#pragma once

#include "ui/PlainButton.h"

#include <QKeyCombination>
#include <QString>

class OpenShortcut;
class Text;

// The small button of the settings window that shows the open shortcut and
// records a new one: click, then press the keys; Backspace or Delete turns the
// shortcut off, Esc cancels.
class ShortcutRecorder final : public PlainButton
{
    Q_OBJECT
public:
    explicit ShortcutRecorder(OpenShortcut& shortcut, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    bool isRecording() const { return m_recording; }
    QString text() const;
    void start();
    void stop();

    // The button's title for a state of the recorder and the shortcut.
    static QString titleFor(bool recording, const OpenShortcut& shortcut);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    // Records the combination pressed.
    void handleKey(QKeyCombination pressed);

    OpenShortcut& m_shortcut;
    Text* m_text;
    bool m_recording = false;
    bool m_monitor = false; // the application-wide key filter is installed
};
