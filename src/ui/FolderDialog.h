#pragma once

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The folder chooser of the composer and the windows: Qt's own dialog rather
// than the desktop's, which brings its own theme (light on most desktops) over
// the dark windows; in the application's dark look, and opened in the nearest
// existing folder at or above the one it starts from.
namespace FolderDialog {

// The dialog, not yet shown, above `parent`'s window (which may be none).
// `startFolder`: an absolute path, which need not exist.
std::unique_ptr<QFileDialog> make(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder);

// Runs it modally, in front of whatever the user was looking at: the folder
// chosen, none when cancelled.
std::optional<QUrl> choose(
    QWidget* parent, const QString& title, const QString& acceptLabel, const QString& startFolder);

} // namespace FolderDialog
