#pragma once

#include <QString>
#include <QWidget>

#include <optional>

// The first-run window's first and last steps, which only show things.
namespace WelcomeStep {

// The logo, the welcome with the channel's badge when there is one, and the
// four things the notch does.
QWidget* make(QWidget* logo, const std::optional<QString>& channel, QWidget* parent = nullptr);

} // namespace WelcomeStep

namespace DoneStep {

// How to open the notch, with the shortcut when one is set.
QString howToOpen(const std::optional<QString>& shortcut);
// The whole text under "You're set".
QString text(const std::optional<QString>& shortcut);
QWidget* make(const std::optional<QString>& shortcut, QWidget* parent = nullptr);

} // namespace DoneStep
