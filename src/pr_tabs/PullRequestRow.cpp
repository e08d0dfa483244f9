/*
 * Builds one clickable row for a pull request: a checks icon, a shortened title with its number,
 * and a line of details. The layout namespace holds the pure text rules, and build() feeds their
 * results into widgets. setContent() throws the inside away and builds it anew when the content
 * differs. The waiting badge lies outside the layouts, so an event filter on the icon moves it
 * along.
 */
#include "pr_tabs/PullRequestRow.h"

#include "platform/Words.h"
#include "pr_tabs/PushRow.h"
#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/MinutesAgo.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QEvent>
#include <QRegularExpression>

namespace PullRequestRowLayout {
namespace {

// Matches `pattern` at the very start of `text`.
QRegularExpressionMatch rowMatchAtStart(const QRegularExpression& pattern, const QString& text)
{
    // Anchoring at the offset lets the prefix and ticket patterns go without a leading ^, and
    // keeps them from matching further into the title.
    return pattern.match(text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
}

// Strips spaces and tabs but no other whitespace. Text made of nothing else becomes empty, which
// shortTitle() answers with the full title.
QString rowTrimmedSpaces(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

// Removes what the row tells elsewhere. On the branch "ab-12-add", "feat(AB-12): AB-12 Add menu"
// loses its prefix, then its ticket, and becomes "Add menu". "fix(ui): Align icon" keeps its scope
// and becomes "ui: Align icon".
QString shortTitle(const QString& title, const QString& branch)
{
    static const QRegularExpression prefix(QStringLiteral(
        "(?i)(feat|fix|chore|docs|refactor|perf|test|tests|build|ci|style|revert|hotfix)(\\(([^)]*)\\))?!?:\\s*"));
    static const QRegularExpression ticketShape(QStringLiteral("^[A-Za-z][A-Za-z0-9]+-[0-9]+$"));
    static const QRegularExpression ticket(QStringLiteral("\\[?([A-Za-z][A-Za-z0-9]+-[0-9]+)\\]?:?\\s+"));

    QString text = title;
    if (const auto m = rowMatchAtStart(prefix, text); m.hasMatch()) {
        const QString rest = text.mid(m.capturedEnd(0));
        const QString scope = m.captured(3);
        // A scope is dropped when it is a ticket that the branch name repeats, because details()
        // shows the branch anyway; other scopes carry information and stay.
        if (scope.isEmpty() || (ticketShape.match(scope).hasMatch() && branch.contains(scope, Qt::CaseInsensitive)))
            text = rest;
        else
            text = scope + QStringLiteral(": ") + rest;
    }
    // Runs on the result of the step above, so a ticket that follows the prefix is found too. One
    // missing from the branch name is kept, as it would otherwise vanish from the row.
    if (const auto m = rowMatchAtStart(ticket, text);
        m.hasMatch() && branch.contains(m.captured(1), Qt::CaseInsensitive))
        text = text.mid(m.capturedEnd(0));
    text = rowTrimmedSpaces(text);
    // A title such as "fix: " has nothing left after its prefix, so the original is shown instead
    // of an empty line.
    return text.isEmpty() ? title : text;
}

// The user's own review comes before the overall decision: a pull request approved by others but
// commented on by the user reads "you commented".
std::optional<QString> reviewWords(const PullRequest& pr)
{
    if (const auto mine = pr.myReview()) {
        if (mine->kind == PullRequest::MyReview::Kind::outdated) {
            // When a new review has been requested, an outdated one adds no words here, and the
            // overall decision below can still supply "approved".
            if (!pr.reviewRequested)
                return QStringLiteral("changed since your review");
        } else if (mine->state == PullRequest::ReviewState::approved) {
            return QStringLiteral("approved by you");
        } else if (mine->state == PullRequest::ReviewState::changesRequested) {
            return QStringLiteral("you requested changes");
        } else {
            return QStringLiteral("you commented");
        }
    }
    if (pr.reviewDecision == PullRequest::ReviewDecision::approved)
        return QStringLiteral("approved");
    return std::nullopt;
}

QString authorName(const QString& login)
{
    // The 4 is the length of "app/"; logins without that start are returned unchanged.
    return login.startsWith(QLatin1String("app/")) ? login.mid(4) : login;
}

// The branch is the one part that is always there. With everything present the order is
// repository, branch, author, review.
QString details(const PullRequest& pr, const std::optional<QString>& author, bool showsRepo)
{
    QStringList parts;
    if (showsRepo)
        parts << pr.repoName();
    parts << pr.branch;
    if (author)
        parts << authorName(*author);
    if (const auto words = reviewWords(pr))
        parts << *words;
    return parts.join(QStringLiteral(" · "));
}

} // namespace PullRequestRowLayout

namespace {

// The waiting badge: a green clock on a black disc.
class RowWaitBadge final : public Fill
{
public:
    explicit RowWaitBadge(QWidget* parent)
        : Fill(Fill::Shape::circle, Qt::black, parent)
    {
        setFixedSize(11, 11);
        // The badge overlaps the row, so mouse events have to pass through it for clicks and
        // hovering to keep working there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* box = Stack::h(this, 0);
        Stack::pad(box, 1, 1, 1, 1);
        box->addWidget(new SymbolView(QStringLiteral("clock.fill"), 8, Palette::green(), Symbol::Weight::bold, this));
    }
};

} // namespace

// No symbol means that the checks are still running, and build() then uses the running icon. A
// pull request without check information is treated as other and gets the neutral pull symbol.
std::optional<QString> PullRequestRow::checksSymbol(const std::optional<PullRequest::Checks>& checks)
{
    using C = PullRequest::Checks;
    switch (checks.value_or(C::other)) {
    case C::pending:
    case C::expected:
        return std::nullopt;
    case C::failure:
    case C::error:
        return QStringLiteral("xmark.circle.fill");
    case C::success:
        return QStringLiteral("checkmark.circle.fill");
    case C::other:
        break;
    }
    return QStringLiteral("arrow.triangle.pull");
}

QString PullRequestRow::tooltip(const PullRequest& pr)
{
    // A stranger's title may be a megabyte: only what a tooltip can show is copied.
    return Words::shortened(pr.title, Text::pageCharacters, Text::pageLines)
        + QStringLiteral("\n\nClick for details · Ctrl-click to open #") + QString::number(pr.number)
        + QStringLiteral(" on GitHub");
}

// The content is copied, while the clock is kept as a pointer and handed to the icon and the age
// in build(), so it must outlive the row.
PullRequestRow::PullRequestRow(
    const Content& content, std::function<void()> action, QWidget* parent, const Clock* clock)
    : PlainButton(parent)
    , m_content(content)
    , m_clock(clock)
{
    setShape(Fill::Shape::rounded);
    setCornerRadius(8);
    setHoverFill(Qt::transparent, SystemColor::white(0.08));
    setAction(std::move(action));
    // build() adds the body to layout(), so this layout has to exist first.
    Stack::v(this, 0);
    build();
}

void PullRequestRow::setContent(const Content& content)
{
    // Equal content keeps the existing widgets, so a running icon isn't replaced by an update that
    // changes nothing.
    if (content == m_content)
        return;
    m_content = content;
    // Only the inside is made again: the row, its hover and an open menu stay.
    delete m_badge;
    // The badge is a child of the row, not of the body, so it needs its own delete. The pointer
    // must be cleared because build() makes a new badge just when the content waits to merge, and
    // tests the pointer at its end.
    m_badge = nullptr;
    delete m_body;
    build();
}

void PullRequestRow::build()
{
    using namespace PullRequestRowLayout;
    const PullRequest& pr = m_content.pr;
    setToolTip(tooltip(pr));
    m_body = new QWidget(this);
    layout()->addWidget(m_body);
    auto* row = Stack::h(m_body, 10);
    Stack::pad(row, 8, 5, 8, 5);

    const auto symbol = checksSymbol(pr.checks);
    // The comparisons rely on the exact names that checksSymbol() returns; a name changed there
    // alone would end up in the last branch.
    if (!symbol)
        m_checks = new OutcomeIcon(OutcomeIcon::Outcome::running, 16, m_body, m_clock);
    else if (*symbol == QLatin1String("xmark.circle.fill"))
        m_checks = new OutcomeIcon(OutcomeIcon::Outcome::failed, 16, m_body, m_clock);
    else if (*symbol == QLatin1String("checkmark.circle.fill"))
        m_checks = new OutcomeIcon(OutcomeIcon::Outcome::passed, 16, m_body, m_clock);
    else {
        m_checks = new QWidget(m_body);
        // The symbol is 13 in size but its box is 16 wide like the outcome icons, so titles line
        // up from row to row.
        m_checks->setFixedWidth(16);
        Stack::h(m_checks, 0)
            ->addWidget(new SymbolView(*symbol, 13, SystemColor::secondary(), Symbol::Weight::regular, m_checks), 0,
                Qt::AlignCenter);
    }
    m_checks->setObjectName(QStringLiteral("checks"));
    row->addWidget(m_checks, 0, Qt::AlignVCenter);
    if (m_content.waitsToMerge) {
        // Child widgets are clipped to their parent, and the badge sticks out beyond the icon, so
        // the row is its parent.
        m_badge = new RowWaitBadge(this);
        m_badge->setObjectName(QStringLiteral("waiting"));
        // The layout gives the icon its final place after this call, so the filter is what tells
        // placeBadge() about it.
        m_checks->installEventFilter(this);
    }

    auto* texts = new QWidget(m_body);
    auto* column = Stack::v(texts, 1);
    auto* titleLine = new QWidget(texts);
    auto* title = Stack::h(titleLine, 4);
    auto* number = Text::label(QStringLiteral("#") + QString::number(pr.number), 12, Fonts::Weight::semibold,
        SystemColor::secondary(), titleLine);
    number->setObjectName(QStringLiteral("number"));
    title->addWidget(number, 0, Qt::AlignVCenter);
    // The title is shortened before the patterns run, which bounds their work however long the
    // title is.
    auto* shortText
        = new Text(shortTitle(Words::shortened(pr.title, Text::pageCharacters, Text::pageLines), pr.branch), titleLine);
    shortText->setObjectName(QStringLiteral("title"));
    shortText->setFont(Fonts::system(12, Fonts::Weight::semibold));
    title->addWidget(shortText, 1, Qt::AlignVCenter);
    column->addWidget(titleLine);

    auto* detailLine = new QWidget(texts);
    auto* line = Stack::h(detailLine, 0);
    line->addWidget(new HostMark(pr.host, 10, SystemColor::tertiary(), detailLine), 0, Qt::AlignVCenter);
    line->addSpacing(4);
    auto* detailText = new Text(details(pr, m_content.author, m_content.showsRepo), detailLine);
    detailText->setObjectName(QStringLiteral("details"));
    detailText->setFont(Fonts::system(10));
    detailText->setColor(SystemColor::tertiary());
    line->addWidget(detailText, 0, Qt::AlignVCenter);
    const QString separator = QStringLiteral(" \u00b7 ");
    // This part gets labels of its own because its colour differs from the tertiary text around
    // it.
    if (m_content.claude) {
        line->addWidget(Text::label(separator, 10, Fonts::Weight::regular, SystemColor::tertiary(), detailLine), 0,
            Qt::AlignVCenter);
        auto* word = Text::label(QStringLiteral("\u2726 ") + claudeWord(*m_content.claude), 10, Fonts::Weight::regular,
            claudeColor(*m_content.claude), detailLine);
        word->setObjectName(QStringLiteral("claude"));
        line->addWidget(word, 0, Qt::AlignVCenter);
    }
    line->addWidget(
        Text::label(separator, 10, Fonts::Weight::regular, SystemColor::tertiary(), detailLine), 0, Qt::AlignVCenter);
    auto* age = new MinutesAgo(pr.updated, detailLine, m_clock);
    age->setObjectName(QStringLiteral("age"));
    age->setFont(Fonts::system(10, Fonts::Weight::regular, true));
    age->setColor(SystemColor::tertiary());
    age->setFixedToNaturalSize(true);
    line->addWidget(age, 0, Qt::AlignVCenter);
    // Takes the leftover width, so the details stay together at the leading edge.
    line->addStretch(1);
    column->addWidget(detailLine);
    row->addWidget(texts, 1, Qt::AlignVCenter);
    // Tops the row's spacing up to 8 and never goes below zero: with a spacing of 10 the
    // difference is -2 and nothing is added.
    row->addSpacing(8 - row->spacing() > 0 ? 8 - row->spacing() : 0);
    m_body->show();
    if (m_badge) {
        m_badge->show();
        placeBadge();
    }
}

// Watches without consuming: the event goes on to the base class and its result is returned, so
// the icon still handles its own moves and resizes.
bool PullRequestRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_checks && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeBadge();
    return PlainButton::eventFilter(watched, event);
}

void PullRequestRow::placeBadge()
{
    // An event can arrive while there is no badge, for instance after setContent() has deleted it.
    if (!m_badge || !m_checks)
        return;
    // Bottom-trailing corner of the icon, then 4 right and 3 down.
    const QPoint corner = m_checks->mapTo(this, QPoint(m_checks->width(), m_checks->height()));
    // An icon 16 by 16 at (8, 5) has its corner at (24, 21). Shifted to (28, 24), less the badge's
    // 11 by 11, this puts the badge at (17, 13), covering the icon's lower right part.
    m_badge->move(corner + QPoint(4, 3) - QPoint(m_badge->width(), m_badge->height()));
    // Badge and body are siblings, so the stacking order decides which of them is drawn on top.
    m_badge->raise();
}
