#pragma once

#include "ui/PlainButton.h"

#include <QAbstractButton>
#include <QPalette>
#include <QString>

class Text;

// The settings window's switch: a small capsule with a knob, on at the
// trailing end. Tab reaches it, a ring shows it has the keyboard, and Space or
// Return flips it.
class ToggleSwitch final : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Off: Return goes on to the window (whose button it presses); Space alone flips.
    void setFlipsOnReturn(bool on) { m_flipsOnReturn = on; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_flipsOnReturn = true;
};

// A text button in the link style, caption sized.
class LinkButton final : public PlainButton
{
    Q_OBJECT
public:
    LinkButton(const QString& text, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    Text* m_text;
};

// A small bordered push button ("Edit…", "Quit").
class SmallButton final : public PlainButton
{
    Q_OBJECT
public:
    SmallButton(const QString& text, QWidget* parent = nullptr);
    QString text() const;

    // Gives another button this look; returns its title view.
    static Text* styleButton(PlainButton* button, const QString& text);

private:
    Text* m_text;
};

// The application's dark colours over the palette `base`, the shades the style
// draws frames and lines with included.
QPalette darkPalette(QPalette base);
// A check box or a choice of a few (checkable tool buttons side by side) on
// the dark windows: the chosen state and the keyboard focus read at 4.5:1 or
// more against the window's background, which the style's own drawing of
// them does not.
void applyChoiceLook(QWidget* choice);
// The scroll bars below `root` as thin dark bars without arrows: the style's
// own, even over a dark palette, keep light arrows and edges.
void applyScrollBarLook(QWidget* root);
// The dark look of the application's own windows (settings, first run,
// feedback, review profiles) and of its dialogs.
void applyWindowLook(QWidget* window);
// The dark look of every menu and tooltip of the application, and tooltips
// that show their text as plain text even where it looks like HTML, through a
// filter on `application`. At start.
void applyApplicationLook(QObject& application);
