#pragma once

#include "github/GitHubClient.h"
#include "ui/PlainButton.h"

#include <QColor>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class Chip;
class Text;

// The small views of the pull-request detail pane: a labelled section, the chip
// of one CI check, a tinted tag, the capsule button of the actions row. Capsules
// are tinted with a palette colour at low opacity, one line each.
namespace DetailPane {

using Check = GitHubClient::PRDetail::Check;
// Opens a page in the browser (the caller checks its scheme).
using Open = std::function<void(const QUrl&)>;

// A title in capitals 52 points wide, then the content over the rest of the row.
class Section final : public QWidget
{
    Q_OBJECT
public:
    Section(const QString& title, QWidget* content, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }
    QWidget* content() const { return m_content; }

    static QString shownTitle(const QString& title) { return title.toUpper(); }

private:
    QString m_title;
    QWidget* m_content;
};

// One CI check: its state's symbol and its name in its state's colour; a click
// opens its page.
class CheckChip final : public PlainButton
{
    Q_OBJECT
public:
    CheckChip(const Check& check, Open open, QWidget* parent = nullptr);
    const Check& check() const { return m_check; }

    static QString symbol(Check::State state);
    static QColor color(Check::State state);
    static QString help(const Check& check);
    // Whether a click opens its page: one on the web.
    static bool opens(const Check& check);

private:
    Check m_check;
};

// A text tinted with a colour: 9.5 pt medium on a capsule of that colour.
Chip* tag(const QString& text, const QColor& color, QWidget* parent = nullptr);

// A title with a symbol, 11 pt semibold, on a white capsule that brightens
// under the pointer.
class ActionButton final : public PlainButton
{
    Q_OBJECT
public:
    ActionButton(
        const QString& title, const QString& systemImage, std::function<void()> action, QWidget* parent = nullptr);
    const QString& title() const { return m_title; }

private:
    QString m_title;
};

// The PRs tab's merge control, handed in by the assembly: whether a pull
// request has one, one made for it, and keeping a made one on the pull request
// as that changes.
struct Merge
{
    std::function<bool(const PullRequest&)> shows;
    std::function<QWidget*(const PullRequest&, QWidget* parent)> make;
    std::function<void(QWidget* control, const PullRequest&)> follow;
    explicit operator bool() const { return shows && make && follow; }
};

} // namespace DetailPane
