#pragma once

#include "github/PullRequest.h"
#include "review_views/ReviewMark.h"
#include "ui/PlainButton.h"

#include <QColor>
#include <QString>

#include <functional>
#include <optional>

class Clock;

// The texts and colours of a pull-request row, from the pull request alone.
namespace PullRequestRowLayout {

// An AI review of the pull request as its row tells it.
using ReviewMark::AIReview;

// The title without a conventional-commit prefix and without a leading ticket
// id that the branch already names.
QString shortTitle(const QString& title, const QString& branch);
// The user's own review, or an approval, in words.
std::optional<QString> reviewWords(const PullRequest& pr);
// The details line: repository (when shown), branch, author, review words.
QString details(const PullRequest& pr, const std::optional<QString>& author, bool showsRepo);
using ReviewMark::claudeColor;
using ReviewMark::claudeWord;
// "app/" dropped from a bot's login.
QString authorName(const QString& login);

// What follows a row: the AI review's chip, the review buttons, the merge
// button, a status chip or nothing.
struct Trailing
{
    enum class Kind { claude, review, merge, nothing, chip };
    Kind kind = Kind::nothing;
    QString text; // chip
    QColor color; // chip
    bool operator==(const Trailing&) const = default;

    static Trailing of(Kind kind) { return {kind, {}, {}}; }
    static Trailing chip(const QString& text, const QColor& color) { return {Kind::chip, text, color}; }
};

} // namespace PullRequestRowLayout

// One pull request in the PRs tab: its checks, number, short title and a line of
// details. The whole row is one button; the tab decides what a click does.
class PullRequestRow final : public PlainButton
{
    Q_OBJECT
public:
    using AIReview = PullRequestRowLayout::AIReview;

    struct Content
    {
        PullRequest pr;
        std::optional<QString> author;
        bool showsRepo = false;
        bool waitsToMerge = false;
        std::optional<AIReview> claude;
        bool operator==(const Content&) const = default;
    };

    PullRequestRow(
        const Content& content, std::function<void()> action, QWidget* parent = nullptr, const Clock* clock = nullptr);

    const Content& content() const { return m_content; }
    // Shows a newer state in place.
    void setContent(const Content& content);
    // The icon of the checks: a symbol name, or none for the running spinner.
    static std::optional<QString> checksSymbol(const std::optional<PullRequest::Checks>& checks);
    static QString tooltip(const PullRequest& pr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void placeBadge();

    Content m_content;
    const Clock* m_clock;
    QWidget* m_body = nullptr;
    QWidget* m_checks = nullptr;
    QWidget* m_badge = nullptr;
};
