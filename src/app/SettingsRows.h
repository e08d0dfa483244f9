#pragma once

#include "ui/Controls.h"

#include <QAbstractButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class Screenshots;
class Text;
class Workspace;

// A heading of the settings: the title in upper case, small and dim.
Text* makeSectionTitle(const QString& title, QWidget* parent);

// One setting: symbol, title and a switch at the trailing edge; the help is the
// whole row's tooltip. `read` gives the value shown, `write` takes the user's flip.
class OptionRow final : public QWidget
{
    Q_OBJECT
public:
    OptionRow(const QString& title, const QString& systemImage, const std::optional<QString>& help,
        std::function<bool()> read, std::function<void(bool)> write, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    ToggleSwitch* toggle() const { return m_switch; }
    // Shows the current value without running `write`.
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_title;
    ToggleSwitch* m_switch;
    std::function<bool()> m_read;
    std::function<void(bool)> m_write;
};

// A row of the settings with the symbol and title layout of OptionRow and any
// control at the trailing edge.
QWidget* makeLabeledRow(const QString& title, const QString& systemImage, QWidget* control, QWidget* parent);

// Where screenshots are saved: a pull-down with the folder's name, to choose
// another folder, go back to the desktop, or show the folder.
class ScreenshotFolderRow final : public QWidget
{
    Q_OBJECT
public:
    // Asks the user for a folder, starting at the given one; none when cancelled.
    using Chooser = std::function<std::optional<QUrl>(const std::optional<QUrl>& start)>;

    // `workspace` shows the folder in the file manager.
    ScreenshotFolderRow(Screenshots* screenshots, Workspace& workspace, Chooser chooser, QWidget* parent = nullptr);

    // The standard chooser: a modal folder dialog.
    static std::optional<QUrl> runFolderDialog(const std::optional<QUrl>& start);
    // "~/Pictures/Shots" for a folder inside the home folder.
    static QString abbreviatedPath(const QString& path);

    void choose();
    QString menuTitle() const;
    QMenu* menu() const { return m_menu; }
    // The menu's items as offered now.
    QList<QAction*> menuItems() const;

private:
    void refresh();

    Screenshots* m_screenshots;
    Workspace& m_workspace;
    Chooser m_chooser;
    PlainButton* m_button;
    Text* m_title;
    QMenu* m_menu;
    QAction* m_reveal;
};
