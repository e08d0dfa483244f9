/*
 * Draws the merge control of a pull request and turns its clicks into calls on the model. The
 * static functions work out wording and visibility from the pull request, the model and the armed
 * flag, without touching a widget. clicked() arms, merges, stops a wait or asks for confirmation;
 * refresh() then recomputes colour, tooltip and label, and calls build() when the visible content
 * differs. The model isn't observed here, so refresh() has to be called after it changes.
 */
#include "pr_tabs/MergeButton.h"

#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/ProgressSpinner.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

using MergeStatusKind = GitHubActions::MergeStatus::Kind;

// The comparison is case-sensitive, and a method that is neither of the two, an empty one
// included, counts as a plain merge.
QString MergeButton::methodLabel(const QString& mergeMethod)
{
    if (mergeMethod == QLatin1String("SQUASH"))
        return QStringLiteral("Squash & merge");
    if (mergeMethod == QLatin1String("REBASE"))
        return QStringLiteral("Rebase & merge");
    return QStringLiteral("Merge");
}

// The spelled-out form for running text: help() lowers its case inside a sentence, and MergeAlert
// uses it for its question.
QString MergeButton::methodWords(const QString& mergeMethod)
{
    if (mergeMethod == QLatin1String("SQUASH"))
        return QStringLiteral("Squash and merge");
    if (mergeMethod == QLatin1String("REBASE"))
        return QStringLiteral("Rebase and merge");
    return QStringLiteral("Merge");
}

// There are two ways to wait: GitHub's own auto-merge, which is a property of the pull request,
// and the model's list of merges to do when green.
bool MergeButton::isWaiting(const PullRequest& pr, const GitHubActions& ci)
{
    return pr.autoMergeEnabled || ci.mergeWhenGreen().contains(pr.id);
}

// False for a pull request that can't merge yet, even with failed checks, because its question is
// then about waiting and not about merging anyway.
bool MergeButton::isRisky(const PullRequest& pr)
{
    return pr.canMerge() && (pr.checksFailed() || pr.mergeState == PullRequest::MergeState::unstable);
}

// The first match wins. A finished or running merge outranks the armed question, which outranks
// waiting, which outranks a failed attempt. So a failed merge that is armed again under SQUASH
// reads "Squash & merge?" if it can merge without risk, and "Retry merge" once it is disarmed.
MergeButton::Label MergeButton::label(const PullRequest& pr, const GitHubActions& ci, bool compact, bool armed)
{
    const auto status = ci.merges().constFind(pr.id);
    const bool hasStatus = status != ci.merges().cend();
    const bool waiting = isWaiting(pr, ci);
    const QString method = methodLabel(pr.mergeMethod);
    if (hasStatus && status->kind == MergeStatusKind::merged)
        return {QStringLiteral("checkmark.circle.fill"), SystemColor::purple(), false, QStringLiteral("Merged"), false};
    if (hasStatus && status->kind == MergeStatusKind::merging)
        return {std::nullopt, {}, true, QStringLiteral("Merging\u2026"), false};
    // Tested before the merge questions because a second click on a waiting pull request stops the
    // wait, even if it could merge by now.
    if (armed && waiting)
        return {std::nullopt, {}, false, QStringLiteral("Stop waiting?"), false};
    if (armed && isRisky(pr))
        return {std::nullopt, {}, false, method + QStringLiteral(" anyway?"), false};
    if (armed && pr.canMerge())
        return {std::nullopt, {}, false, method + QLatin1Char('?'), false};
    if (armed)
        return {std::nullopt, {}, false, method + QStringLiteral(" when green?"), false};
    if (waiting)
        return {QStringLiteral("clock"), {}, false,
            compact ? QStringLiteral("Waiting") : QStringLiteral("Merges when green"), false};
    // Compact buttons have no room for "when green": they say "Merge" and let the trailing clock
    // tell that the merge will wait.
    if (!hasStatus)
        return {QStringLiteral("arrow.triangle.merge"), {}, false,
            pr.canMerge() || compact ? QStringLiteral("Merge") : QStringLiteral("Merge when green"),
            compact && !pr.canMerge()};
    return {QStringLiteral("exclamationmark.triangle.fill"), SystemColor::orange(), false,
        QStringLiteral("Retry merge"), false};
}

QString MergeButton::help(const PullRequest& pr, const GitHubActions& ci)
{
    const auto status = ci.merges().constFind(pr.id);
    const QString words = methodWords(pr.mergeMethod);
    const QString number = QStringLiteral(" #") + QString::number(pr.number);
    if (status != ci.merges().cend() && status->kind == MergeStatusKind::failed)
        return QStringLiteral("Couldn't merge: ") + status->message;
    if (pr.autoMergeEnabled)
        return QStringLiteral("GitHub merges it (") + words.toLower()
            + QStringLiteral(") once its checks pass. Click to stop.");
    if (ci.mergeWhenGreen().contains(pr.id))
        return QStringLiteral("Quorbel merges it (") + words.toLower()
            + QStringLiteral(") once its checks pass, while it's running. Click to stop.");
    // A risky pull request can also merge, so this test has to come before the plain canMerge()
    // one or the warning would never show.
    if (isRisky(pr))
        return QStringLiteral("Some checks failed, but none that ") + pr.repoName() + QStringLiteral(" requires: ")
            + words.toLower() + number + QStringLiteral(" anyway");
    if (pr.canMerge())
        return words + number + QStringLiteral(" on GitHub, as you usually do in ") + pr.repoName();
    return words + number + QStringLiteral(" as soon as its checks pass");
}

// A recorded merge status is enough by itself, so "Merged" or "Retry merge" can still be shown
// when the pull request is no longer mergeable.
bool MergeButton::shows(const PullRequest& pr, const GitHubActions& ci)
{
    return pr.canMerge() || pr.canMergeWhenGreen() || pr.autoMergeEnabled || ci.mergeWhenGreen().contains(pr.id)
        || ci.merges().contains(pr.id);
}

// The model is held by reference and must outlive the button; the pull request is a copy, replaced
// through setPullRequest().
MergeButton::MergeButton(GitHubActions& ci, const PullRequest& pr, bool compact, QWidget* parent, After after)
    : PlainButton(parent)
    , m_ci(ci)
    , m_pr(pr)
    , m_compact(compact)
    , m_after(std::move(after))
{
    setObjectName(QStringLiteral("merge"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // clicked() calls m_after without a test, so an empty one is replaced here.
    if (!m_after)
        m_after = [](int ms, std::function<void()> fn) { return Dispatch::mainAfter(ms, std::move(fn)); };
    Stack::h(this, 0);
    setAction([this] { clicked(); });
    // The fill depends on hovering, and refresh() is where it is computed.
    connect(this, &PlainButton::hoveringChanged, this, [this] { refresh(); });
    refresh();
}

MergeButton::~MergeButton()
{
    // The pending callbacks capture this, so they must be cancelled before the button is gone. The
    // test allows for an After that returns no item.
    for (const auto& item : std::as_const(m_disarms))
        if (item)
            item->cancel();
}

void MergeButton::setPullRequest(const PullRequest& pr)
{
    m_pr = pr;
    refresh();
}

void MergeButton::clicked()
{
    const bool waitlisted = m_ci.mergeWhenGreen().contains(m_pr.id);
    // Confirmation is asked for starting a merge, not for stopping a wait. The button stays
    // unarmed here, and the request goes to the model.
    if (!m_pr.autoMergeEnabled && !waitlisted && m_ci.needsMergeConfirmation(m_pr)) {
        m_ci.setConfirmingMerge(m_pr);
        return;
    }
    if (m_armed) {
        // The flag is cleared and the label redrawn before the model is called, so a refresh
        // caused by that call doesn't show the question again. The copy keeps the argument stable
        // even if such a reaction replaces m_pr.
        m_armed = false;
        const PullRequest pr = m_pr;
        refresh();
        if (!pr.autoMergeEnabled && !waitlisted)
            m_ci.merge(pr);
        else
            m_ci.stopWaitingToMerge(pr);
        return;
    }
    m_armed = true;
    refresh();
    // Every arming ends after the same time: the earliest pending end is the one that runs.
    m_disarms.append(m_after(kArmedMs, [this] {
        // The list is still empty if After runs the callback at once, because append() gets the
        // item after that.
        if (!m_disarms.isEmpty())
            m_disarms.removeFirst();
        m_armed = false;
        refresh();
    }));
}

void MergeButton::refresh()
{
    const auto status = m_ci.merges().constFind(m_pr.id);
    // Merging and merged block further clicks, whereas a failed status leaves the button enabled
    // for another try.
    const bool busy = status != m_ci.merges().cend() && status->kind != MergeStatusKind::failed;
    setEnabled(!busy);
    setToolTip(help(m_pr, m_ci));

    // The colour is set before the early return below, because hovering changes the fill but not
    // the label.
    QColor fill = SystemColor::white(isHovering() ? 0.18 : 0.08);
    if (m_armed) {
        fill = isRisky(m_pr) ? Palette::orange() : Palette::green();
        fill.setAlphaF(isHovering() ? 0.32f : 0.22f);
    }
    setColor(fill);

    const Label now = label(m_pr, m_ci, m_compact, m_armed);
    // The text colour isn't part of Label, so it is compared through a property on the body.
    // "Merging…" has the same Label whether or not the pull request is also waiting, yet the text
    // is green in one case and primary in the other.
    if (m_body && now == m_label && m_body->property("waitingColour").toBool() == (isWaiting(m_pr, m_ci) && !m_armed))
        return;
    m_label = now;
    delete m_body;
    build();
}

void MergeButton::build()
{
    m_body = new QWidget(this);
    // An armed button drops the green text, since its fill already carries the colour.
    const bool green = isWaiting(m_pr, m_ci) && !m_armed;
    m_body->setProperty("waitingColour", green);
    layout()->addWidget(m_body);
    auto* row = Stack::h(m_body, 4);
    Stack::pad(row, 8, 4, 8, 4);
    const QColor foreground = green ? Palette::green() : SystemColor::primary();
    // Armed labels have neither spinner nor symbol, so their question stands alone. An invalid
    // symbol colour falls back to the text colour, which is how the clock of a waiting merge turns
    // green.
    if (m_label.spinner)
        row->addWidget(new ProgressSpinner(10, m_body), 0, Qt::AlignVCenter);
    else if (m_label.symbol)
        row->addWidget(
            new SymbolView(*m_label.symbol, 10, m_label.symbolColor.isValid() ? m_label.symbolColor : foreground,
                Symbol::Weight::semibold, m_body),
            0, Qt::AlignVCenter);
    auto* text = Text::label(m_label.text, 10, Fonts::Weight::semibold, foreground, m_body);
    text->setObjectName(QStringLiteral("title"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    if (m_label.trailingClock)
        row->addWidget(
            new SymbolView(QStringLiteral("clock"), 9, SystemColor::secondary(), Symbol::Weight::semibold, m_body), 0,
            Qt::AlignVCenter);
    m_body->show();
}
