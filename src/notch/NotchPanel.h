#pragma once

#include <QRectF>
#include <QRegion>
#include <QWidget>

class Screens;

// The borderless overlay window of one display: above other windows, on every
// workspace, out of task lists and pagers, never taking the focus unless asked, and letting every click
// through while the notch is closed. Where a compositor runs it is translucent;
// elsewhere it is shaped with a mask to the notch.
class NotchPanel final : public QWidget
{
    Q_OBJECT
public:
    explicit NotchPanel(Screens& screens, QWidget* parent = nullptr);

    // The frame in screen coordinates (origin bottom left, y upward).
    QRectF frameInScreen() const;
    void setFrameInScreen(const QRectF& frame);

    // Shows the panel above other windows without activating the application.
    void orderFront();
    void orderOut();

    // While true every click goes to whatever lies beneath.
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setIgnoresMouseEvents(bool on);

    // Key status: the panel takes the keyboard (a text field, the shortcut).
    bool isKey() const;
    void makeKey();
    void resignKey();

    // The visible outline where no compositor runs (ignored with one).
    void setShapeMask(const QRegion& region);

    // The content view fills the panel.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyWindowState();

    Screens& m_screens;
    QWidget* m_content = nullptr;
    bool m_ignoresMouse = true;
    bool m_acceptsFocus = false;
    // Marked as an overlay since it last came on the screen.
    bool m_markedOnScreen = false;
    bool m_translucent;
};
