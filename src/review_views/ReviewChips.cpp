/*
 * Draws the controls that start, follow and reopen a review of a pull request, and builds the menu
 * that chooses the reviewer. PRReviews holds the reviews; rowReview turns one into the row's mark,
 * and the chip and the detail take their contents from it once, in their constructors. Neither has
 * a way to take in a changed review, so the owner has to build a new widget when the review moves
 * on. Clicks go back through callbacks, or straight into PRReviews and ReviewProfiles, which the
 * lambdas hold by reference and which must therefore outlive the widgets and menus.
 */
#include "review_views/ReviewChips.h"

#include "reviews/ReviewProfiles.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using Kind = PRReviews::Review::State::Kind;
using AIReview = ReviewMark::AIReview;

namespace {

// Two profiles A and B give "A + B", and one gives its name alone. An empty list gives an empty
// string, so a caller that puts a prefix in front checks for that case first.
QString names(const QList<ReviewProfile>& profiles)
{
    QStringList out;
    for (const ReviewProfile& p : profiles)
        out << p.displayName();
    return out.join(QStringLiteral(" + "));
}

// Every value other than opus reads as Sonnet, so a further model needs its own case here before
// the reviewer line and the menu can name it.
QString modelWord(ReviewModel model)
{
    return model == ReviewModel::opus ? QStringLiteral("Opus") : QStringLiteral("Sonnet");
}

} // namespace

// Only done carries a verdict and only failed carries a message. Failed leaves the switch and is
// returned after it, so every path returns a value. With no default label a compiler can point out
// an unhandled new kind, which at run time would show as failed.
AIReview rowReview(const PRReviews::Review& review)
{
    switch (review.state.kind) {
    case Kind::queued:
        return {AIReview::State::queued, {}, {}};
    case Kind::reviewing:
        return {AIReview::State::reviewing, {}, {}};
    case Kind::done:
        // A finished review may lack its verdict. The mark then gets a default-built one, as
        // reading the empty optional would be undefined.
        return {AIReview::State::done, review.state.verdict ? review.state.verdict->verdict : ReviewVerdict(), {}};
    case Kind::failed:
        break;
    }
    return {AIReview::State::failed, {}, review.state.message};
}

// The colour goes through rowReview, the same mapping the row uses, so chip and row agree on it
// for each state.
ReviewChip::Content ReviewChip::content(const PRReviews::Review& review)
{
    const QColor color = ReviewMark::claudeColor(rowReview(review));
    switch (review.state.kind) {
    case Kind::done: {
        const PRReviews::Verdict verdict = review.state.verdict.value_or(PRReviews::Verdict {});
        return {QStringLiteral("sparkle"), verdict.verdict.look().label, color,
            verdict.brief + QStringLiteral("\n\nBy ") + review.reviewer()
                + QStringLiteral(". Click to open the PR and post your review.")};
    }
    case Kind::failed:
        return {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("Review failed"), color,
            QStringLiteral("Review failed: ") + review.state.message};
    // An absent symbol is what tells the constructor to put a spinner in its place.
    case Kind::reviewing:
        return {
            std::nullopt, QStringLiteral("Reviewing"), color, review.reviewer() + QStringLiteral(" is reviewing it")};
    // Queued takes the return after the switch, which gives the function a value on every path.
    case Kind::queued:
        break;
    }
    return {QStringLiteral("clock"), QStringLiteral("Queued"), color,
        QStringLiteral("Starts when one of the two running reviews finishes")};
}

// The texts and the colour are copied into m_content, so the chip does not need the review after
// construction. A click only runs toggle: m_open is not changed here, and showing the other state
// is up to the owner.
ReviewChip::ReviewChip(const PRReviews::Review& review, bool open, std::function<void()> toggle, QWidget* parent)
    : PlainButton(parent)
    , m_content(content(review))
    , m_open(open)
{
    setObjectName(QStringLiteral("reviewChip"));
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 6, 2, 6, 2);
    if (m_content.symbol) {
        row->addWidget(
            new SymbolView(*m_content.symbol, 8, m_content.color, Symbol::Weight::semibold, this), 0, Qt::AlignVCenter);
    } else {
        // The spinner sits in no layout, so it keeps the position given by move. Made with 7 and
        // placed at 1, 1, it leaves one pixel on each side of the 9 pixel frame, and the row
        // aligns the frame instead.
        auto* frame = new QWidget(this);
        frame->setFixedSize(9, 9);
        auto* spinner = new ProgressSpinner(7, frame);
        spinner->move(1, 1);
        row->addWidget(frame, 0, Qt::AlignVCenter);
    }
    auto* text = Text::label(m_content.text, 9, Fonts::Weight::semibold, m_content.color, this);
    text->setObjectName(QStringLiteral("title"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(m_content.help);
    setAction(std::move(toggle));
    // The fill depends on hovering, so each change repaints it. The direct call below paints the
    // first fill, before any change has been signalled.
    connect(this, &PlainButton::hoveringChanged, this, [this] { paintFill(); });
    paintFill();
}

void ReviewChip::paintFill()
{
    // The condition groups as (hovering or open): an open chip stays at 0.22 wherever the pointer
    // is, while a closed one goes from 0.13 to 0.22 under it.
    setColor(Palette::withOpacity(m_content.color, isHovering() || m_open ? 0.22 : 0.13));
}

// The pair is the visible line and its tooltip. A standard review has no profile and so gets no
// line, and neither does a review that has not finished; the detail then leaves the whole label
// out.
std::optional<std::pair<QString, QString>> ReviewDetail::reviewerLine(const PRReviews::Review& review)
{
    if (review.state.kind != Kind::done || !review.profile)
        return std::nullopt;
    const ReviewProfile& p = *review.profile;
    return std::pair {p.displayName() + QStringLiteral(" · Claude ") + modelWord(review.model),
        p.skills.isEmpty() ? QStringLiteral("Reviewed with this profile's instructions")
                           : QStringLiteral("Skills: ") + p.skills.join(QStringLiteral(", "))};
}

std::optional<QString> ReviewDetail::location(const PRReviews::Issue& issue)
{
    if (!issue.file)
        return std::nullopt;
    return *issue.file + (issue.line ? u':' + QString::number(*issue.line) : QString());
}

// The match is exact and case-sensitive: "high" is red and "medium" orange, while "High", "low"
// and an empty string all end up gray.
QColor ReviewDetail::severityColor(const QString& severity)
{
    if (severity == QLatin1String("high"))
        return Palette::red();
    if (severity == QLatin1String("medium"))
        return Palette::orange();
    return Palette::gray();
}

namespace {

Text* wrapped(const QString& text, const QColor& color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(10.5));
    t->setColor(color);
    t->setLineLimit(0);
    return t;
}

// One issue: a dot in its severity's colour, its place in the code and its note.
QWidget* issueLine(const PRReviews::Issue& issue, QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("issue"));
    auto* row = Stack::h(line, 6);
    auto* dot = new Fill(Fill::Shape::circle, ReviewDetail::severityColor(issue.severity), line);
    dot->setFixedSize(6, 6);
    auto* dotColumn = Stack::v(nullptr, 0);
    // The 5 pixels push the 6 pixel dot down towards the middle of the first text line, and the
    // stretch below keeps it there when the note wraps over several lines.
    dotColumn->addSpacing(5);
    dotColumn->addWidget(dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    auto* column = Stack::v(nullptr, 1);
    if (const auto where = ReviewDetail::location(issue)) {
        auto* place = new Text(*where, line);
        place->setObjectName(QStringLiteral("location"));
        place->setFont(Fonts::monospaced(9.5));
        place->setColor(SystemColor::tertiary());
        // The file name and line stay visible: a long path is cut at its start.
        place->setElideMode(Qt::ElideLeft);
        column->addWidget(place);
    }
    column->addWidget(wrapped(issue.note, SystemColor::secondary(), line));
    // The text column takes all the width the dot leaves over, which gives the note its room to
    // wrap.
    row->addLayout(column, 1);
    return line;
}

} // namespace

// Lays out the rounded box first and then fills its column by state. The callbacks in actions are
// copied into the links, and each state offers only the ones that make sense for it; inset only
// adds the outer margins.
ReviewDetail::ReviewDetail(const PRReviews::Review& review, Actions actions, bool inset, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("reviewDetail"));
    auto* outer = Stack::v(this, 0);
    if (inset)
        Stack::pad(outer, 34, 0, 8, 4);
    auto* box = new Fill(Fill::Shape::rounded, SystemColor::white(0.05), this);
    box->setCornerRadius(8);
    outer->addWidget(box);
    auto* column = Stack::v(box, 5);
    Stack::pad(column, 8, 8, 8, 8);

    // Captures the local box and column by reference, so it can only be called inside this
    // constructor. The help text goes to the first link alone, and the leading stretch pushes the
    // links to the trailing edge.
    const auto buttons = [&](const QList<std::pair<QString, std::function<void()>>>& links,
                             const std::optional<QString>& firstHelp = std::nullopt) {
        auto* row = Stack::h(nullptr, 12);
        row->addStretch(1);
        bool first = true;
        for (const auto& [title, action] : links) {
            auto* link = new PlainButton(box);
            link->setObjectName(QStringLiteral("link"));
            // The title is also stored as a property because link() finds the button by it; the
            // visible text is a separate child label.
            link->setProperty("title", title);
            Stack::h(link, 0)->addWidget(
                Text::label(title, 10, Fonts::Weight::semibold, SystemColor::secondary(), link));
            link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            link->setAction(action);
            if (first && firstHelp)
                link->setToolTip(*firstHelp);
            first = false;
            row->addWidget(link, 0, Qt::AlignVCenter);
        }
        column->addLayout(row);
    };

    switch (review.state.kind) {
    case Kind::queued:
        column->addWidget(
            wrapped(QStringLiteral("Queued: at most two reviews run at once."), SystemColor::secondary(), box));
        buttons({{QStringLiteral("Cancel"), actions.cancel}});
        break;
    case Kind::reviewing:
        column->addWidget(
            wrapped(review.reviewer() + QStringLiteral(" is reading the PR."), SystemColor::secondary(), box));
        buttons({{QStringLiteral("Cancel"), actions.cancel}});
        break;
    case Kind::failed:
        column->addWidget(wrapped(review.state.message, Palette::orange(), box));
        buttons({{QStringLiteral("Retry"), actions.retry}, {QStringLiteral("Dismiss"), actions.dismiss}});
        break;
    // Order in the column: reviewer line if there is one, brief, one line for each issue, the note
    // on a removed secret, then the links.
    case Kind::done: {
        if (const auto line = reviewerLine(review)) {
            auto* label = new QWidget(box);
            label->setObjectName(QStringLiteral("reviewer"));
            auto* row = Stack::h(label, 4);
            row->addWidget(new SymbolView(QStringLiteral("person.crop.circle.badge.checkmark"), 9.5,
                               SystemColor::tertiary(), Symbol::Weight::regular, label),
                0, Qt::AlignVCenter);
            row->addWidget(Text::label(line->first, 9.5, Fonts::Weight::medium, SystemColor::tertiary(), label), 0,
                Qt::AlignVCenter);
            row->addStretch(1);
            label->setToolTip(line->second);
            column->addWidget(label);
        }
        // As in the chip, a missing verdict becomes a default one, so the code below can read
        // brief and issues without further tests.
        const PRReviews::Verdict verdict = review.state.verdict.value_or(PRReviews::Verdict {});
        column->addWidget(wrapped(verdict.brief, SystemColor::primary(), box));
        for (const PRReviews::Issue& issue : verdict.issues)
            column->addWidget(issueLine(issue, box));
        if (verdict.secretRemoved) {
            auto* note
                = wrapped(QStringLiteral("A secret of yours (a token or key) was in this review and was removed."),
                    Palette::orange(), box);
            note->setObjectName(QStringLiteral("secretRemoved"));
            column->addWidget(note);
        }
        // Retry serves both a failed review and a finished one; only the title differs. Open in
        // terminal must stay first, because the help passed last is attached to the first link.
        buttons({{QStringLiteral("Open in terminal"), actions.openInTerminal},
                    {QStringLiteral("Review again"), actions.retry}, {QStringLiteral("Dismiss"), actions.dismiss}},
            QStringLiteral("Resume this review's Claude session to ask follow-up questions"));
        break;
    }
    }
}

// Searches the children named "link" and returns the first with an equal title. The result is null
// when the current state does not offer that link, for example "Retry" on a queued review, so
// callers have to test it.
PlainButton* ReviewDetail::link(const QString& title) const
{
    for (PlainButton* b : findChildren<PlainButton*>(QStringLiteral("link")))
        if (b->property("title").toString() == title)
            return b;
    return nullptr;
}

ReviewButton::ReviewButton(const QString& title, std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
    , m_title(title)
{
    setObjectName(QStringLiteral("reviewButton"));
    setHoverFill(Palette::withOpacity(Palette::purple(), 0.13), Palette::withOpacity(Palette::purple(), 0.22));
    auto* row = Stack::h(this, 3);
    Stack::pad(row, 8, 3, 8, 3);
    row->addWidget(new SymbolView(QStringLiteral("sparkle.magnifyingglass"), 10, Palette::purple(),
                       Symbol::Weight::semibold, this),
        0, Qt::AlignVCenter);
    auto* text = Text::label(title, 10, Fonts::Weight::semibold, Palette::purple(), this);
    text->setObjectName(QStringLiteral("title"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral(
        "Claude reviews it in the background and gives you a brief and a verdict. Nothing is posted to GitHub."));
    setAction(std::move(action));
}

// Compact leaves only the chevron, for use beside a ReviewButton that already carries the symbol
// and the word; the chevron is then drawn at 10 instead of 7. The click belongs to the attached
// menu, so no action is set here.
ReviewWithButton::ReviewWithButton(RightClickMenu::Items items, bool compact, QWidget* parent)
    : PlainButton(parent)
{
    setObjectName(QStringLiteral("reviewWith"));
    auto* row = Stack::h(this, 3);
    if (compact) {
        Stack::pad(row, 3, 0, 3, 0);
    } else {
        row->addWidget(new SymbolView(QStringLiteral("sparkle.magnifyingglass"), 10, Palette::purple(),
                           Symbol::Weight::semibold, this),
            0, Qt::AlignVCenter);
        row->addWidget(Text::label(QStringLiteral("Review"), 10, Fonts::Weight::semibold, Palette::purple(), this), 0,
            Qt::AlignVCenter);
    }
    row->addWidget(
        new SymbolView(QStringLiteral("chevron.down"), compact ? 10 : 7, Palette::purple(), Symbol::Weight::bold, this),
        0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(QStringLiteral("Review with Claude: the standard review or one of your profiles. Nothing is posted."));
    RightClickMenu::attachClick(this, std::move(items));
}

namespace ReviewWith {

QString startTitle(const QList<ReviewProfile>& defaults)
{
    return defaults.isEmpty() ? QStringLiteral("Review") : QStringLiteral("Review · ") + names(defaults);
}

// The entries depend on n, the number of default profiles for the repository. With none, standard
// Sonnet is marked as the default; with one, that profile is; with two or more, a panel entry
// comes first and no single entry is marked. The lambdas copy pr and the profiles, because a click
// comes after this function has returned.
QList<MenuItem> items(const PullRequest& pr, PRReviews& reviews, ReviewProfiles& profiles, ShowProfiles show)
{
    const QList<ReviewProfile> defaults = profiles.profilesForRepo(pr.repo);
    const qsizetype n = defaults.size();
    using Choice = PRReviews::ProfileChoice;
    QList<MenuItem> out;
    if (n >= 2) {
        out << MenuItem::action(QStringLiteral("Default reviewers: ") + names(defaults),
            [&reviews, pr, defaults] { reviews.start(pr, std::nullopt, Choice::panelOf(defaults)); });
        out << MenuItem::divider();
    }
    // The standard entries name the model and pass an explicit "no profile". The profile entries
    // below do the reverse: they pass the profile and leave the model open.
    out << MenuItem::action(
        QStringLiteral("Standard review · Sonnet") + (n == 0 ? QStringLiteral(" (default)") : QString()),
        [&reviews, pr] { reviews.start(pr, ReviewModel::sonnet, Choice::exactly(std::nullopt)); });
    out << MenuItem::action(QStringLiteral("Standard review · Opus"),
        [&reviews, pr] { reviews.start(pr, ReviewModel::opus, Choice::exactly(std::nullopt)); });
    if (!profiles.profiles().isEmpty()) {
        out << MenuItem::divider();
        for (const ReviewProfile& p : profiles.profiles()) {
            // Testing n first keeps first() from being called on an empty list.
            const bool isDefault = n == 1 && defaults.first().id == p.id;
            out << MenuItem::action(p.displayName() + QStringLiteral(" · ") + modelWord(p.model)
                    + (isDefault ? QStringLiteral(" (default)") : QString()),
                [&reviews, pr, p] { reviews.start(pr, std::nullopt, Choice::exactly(p)); });
        }
        // The qualified name is needed, since the local list called defaults hides the function
        // here.
        out << MenuItem::submenu(
            QStringLiteral("Default for ") + pr.repoName(), ReviewWith::defaults(pr, defaults, profiles));
    }
    out << MenuItem::divider();
    // The profiles window opens on the first default profile, or with none selected when the
    // repository has no defaults.
    const std::optional<QString> first = defaults.isEmpty() ? std::nullopt : std::optional(defaults.first().id);
    out << MenuItem::action(QStringLiteral("Review profiles…"), [show = std::move(show), first] { show(first); });
    return out;
}

// One toggle for each profile, checked when its id is among the defaults passed in. The lambda
// copies the id and the repository name, as the loop variable is gone by the time of the click.
QList<MenuItem> defaults(const PullRequest& pr, const QList<ReviewProfile>& defaults, ReviewProfiles& profiles)
{
    QList<MenuItem> out;
    const QString repo = pr.repo;
    for (const ReviewProfile& p : profiles.profiles()) {
        bool on = false;
        for (const ReviewProfile& d : defaults)
            on = on || d.id == p.id;
        out << MenuItem::toggle(
            p.displayName(), on, [&profiles, id = p.id, repo](bool value) { profiles.setDefault(id, value, repo); });
    }
    // Offered only while the repository has an entry of its own, as the action removes that entry.
    // Its title tells what applies afterwards: the standard review if no general defaults are set,
    // else those defaults.
    if (profiles.repoDefaults().contains(repo)) {
        out << MenuItem::divider();
        out << MenuItem::action(
            profiles.defaultIDs().isEmpty() ? QStringLiteral("Standard review") : QStringLiteral("Same as every repo"),
            [&profiles, repo] {
                // Read at the time of the click and not when the menu was built, so that changes
                // made to other repositories in between are not overwritten.
                ReviewProfiles::RepoDefaults entries = profiles.repoDefaults();
                entries.remove(repo);
                profiles.setRepoDefaults(entries);
            });
    }
    return out;
}

} // namespace ReviewWith

namespace ReviewRows {

// Gives one of three results: no review leaves shown and stale unset, a current or running one
// fills shown, and any other sets stale. A review still running counts as shown even when it is
// not current for the pull request.
ReviewMark::Reviews of(const PullRequest& pr, const PRReviews& reviews)
{
    ReviewMark::Reviews out;
    out.offered = reviews.claudePath().has_value();
    const auto combined = reviews.combined();
    const auto it = combined.constFind(pr.id);
    if (it == combined.cend())
        return out;
    if (it->isCurrent(pr) || it->state.isRunning())
        out.shown = rowReview(*it);
    else
        out.stale = true;
    return out;
}

QWidget* controls(const PullRequest& pr, const ReviewMark::Reviews& shown, PRReviews& reviews, ReviewProfiles& profiles,
    ReviewWith::ShowProfiles show, std::function<void(const QString& id)> openDetail, QWidget* parent)
{
    // Held in a local so that the iterator found in it stays valid for the whole function.
    const auto combined = reviews.combined();
    const auto it = combined.constFind(pr.id);
    // Both tests are needed: shown was worked out earlier by the caller, and the chip reads the
    // review through the iterator, which must not be the end.
    if (shown.shown && it != combined.cend()) {
        const QString id = pr.id;
        return new ReviewChip(
            *it, false, [openDetail = std::move(openDetail), id] { openDetail(id); }, parent);
    }
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("reviewControls"));
    auto* row = Stack::h(box, 4);
    // Copied out of the map, because the button's lambda runs long after combined is gone. With an
    // earlier review the click restarts that one; without it, a new review starts with the
    // automatic choice of profiles.
    const std::optional<PRReviews::Review> earlier = it != combined.cend() ? std::optional(*it) : std::nullopt;
    row->addWidget(new ReviewButton(
                       shown.stale ? QStringLiteral("Review again") : QStringLiteral("Review"),
                       [&reviews, pr, earlier] {
                           if (earlier)
                               reviews.restart(pr, *earlier);
                           else
                               reviews.start(pr, std::nullopt, PRReviews::ProfileChoice::automatic());
                       },
                       box),
        0, Qt::AlignVCenter);
    row->addWidget(
        new ReviewWithButton(
            [&reviews, &profiles, pr, show] { return ReviewWith::items(pr, reviews, profiles, show); }, true, box),
        0, Qt::AlignVCenter);
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

} // namespace ReviewRows
