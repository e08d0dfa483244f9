/*
 * Turns the state of GitHubActions and of the notch into one page of the PRs tab at a time. Each
 * pass of rebuild() reads the models, lets content() choose the page, has present() replace the
 * page if its kind or identity changed, and then fills in what can change in place. On the list
 * page, updateList() hands ids to a KeyedList, whose callbacks make and update the entries, and
 * trailing() decides what follows each row. Clicks change the models, not the widgets, and the
 * next pass shows the result. The merge confirmation lies over the page and is handled apart from
 * it by updateAlert().
 */
#include "pr_tabs/PullRequestsView.h"

#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/MergeAlert.h"
#include "pr_tabs/MergeButton.h"
#include "pr_tabs/RepoChips.h"
#include "ui/Animations.h"
#include "ui/Fonts.h"
#include "ui/KeyedList.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/ProgressSpinner.h"
#include "ui/SetupPrompt.h"
#include "ui/Stack.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

#include <QApplication>
#include <QSet>

using TrailingKind = PullRequestRowLayout::Trailing::Kind;

// The gh entry is tested before its path is read through it, so an environment without one is
// simply not ready.
bool PullRequestsView::isReady(const DevEnvironment& environment)
{
    return environment.gh && environment.gh->path && !environment.ghLogins.isEmpty();
}

// The order of the tests decides. Pull requests already known outlast a lost login: not ready with
// recent ones still gives the list or the detail. Loaded and ready with none recent but three
// older ones also gives the list, with no rows and only the link to the older ones.
PullRequestsView::Content PullRequestsView::content(
    bool loaded, bool ready, bool hasRecent, int older, bool detailListed, bool hasError)
{
    if (!loaded)
        return Content::loading;
    if (!ready && !hasRecent)
        return Content::setup;
    if (ready && !hasRecent && older == 0)
        return hasError ? Content::error : Content::empty;
    if (detailListed)
        return Content::detail;
    return Content::list;
}

// With both flags set this reads "No pull requests of yours outside muted repos". rebuild() also
// uses the text as part of the page's identity, so a changed title brings a new page.
QString PullRequestsView::emptyTitle(bool onlyMine, bool anyMuted)
{
    return (onlyMine ? QStringLiteral("No pull requests of yours") : QStringLiteral("No open pull requests"))
        + (anyMuted ? QStringLiteral(" outside muted repos") : QString());
}

// A count of 1 gives "1 older open PR on GitHub" and 4 gives "4 older open PRs on GitHub", each
// with the arrow. Zero would read as a plural too, but updateList() hides the link then.
QString PullRequestsView::olderLink(int count)
{
    return QStringLiteral("%1 older open PR%2 on GitHub \u2192").arg(count).arg(QLatin1String(count == 1 ? "" : "s"));
}

// The first match wins, so the order is the priority. A pull request with conflicts that also asks
// for a review shows the "Conflicts" chip, not the review controls.
PullRequestsView::Trailing PullRequestsView::trailing(const PullRequest& pr, const RowFacts& facts)
{
    // Comes before everything else so that a merge with an entry in the model keeps its button,
    // even if the pull request meanwhile turns conflicting or asks for a review.
    if (facts.hasMergeStatus)
        return Trailing::of(TrailingKind::merge);
    if (pr.isConflicting())
        return Trailing::chip(QStringLiteral("Conflicts"), Palette::red());
    const auto mine = pr.myReview();
    // Three things ask for a review: a request, an own review that is outdated, or an AI review
    // gone stale. If no AI review is shown or offered, the need alone decides nothing here and the
    // tests below go on.
    const bool needsReview
        = pr.reviewRequested || (mine && mine->kind == PullRequest::MyReview::Kind::outdated) || facts.reviews.stale;
    if (needsReview && facts.reviews.shown)
        return Trailing::of(TrailingKind::claude);
    if (needsReview && facts.reviews.offered)
        return Trailing::of(TrailingKind::review);
    // Must stand before the merge test: a waiting pull request may still pass canMergeWhenGreen()
    // and would get a merge button again.
    if (facts.waitsToMerge)
        return Trailing::of(TrailingKind::nothing);
    if (pr.canMerge() || pr.canMergeWhenGreen())
        return Trailing::of(TrailingKind::merge);
    if (pr.changesRequested())
        return Trailing::chip(QStringLiteral("Changes requested"), Palette::orange());
    if (pr.isDraft)
        return Trailing::chip(QStringLiteral("Draft"), Palette::gray());
    // Reached only when no AI review is shown or offered and nothing above applied, so a mergeable
    // pull request shows its merge button in place of this chip.
    if (pr.reviewRequested)
        return Trailing::chip(QStringLiteral("Review requested"), Palette::purple());
    return Trailing::of(TrailingKind::nothing);
}

// The view keeps references to ci, fixer and notch and uses ci again in its destructor, so they
// have to outlive it.
PullRequestsView::PullRequestsView(
    GitHubActions& ci, CIFixer& fixer, PullRequestsNotch& notch, Services services, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_ci(ci)
    , m_fixer(fixer)
    , m_notch(notch)
    , m_services(std::move(services))
    , m_clock(clock)
{
    // Tests the member, since the parameter has been moved from. These three are called later
    // without a test of their own, the environment as early as the refresh() below; the assertion
    // itself is gone in builds without debug checks.
    Q_ASSERT_X(m_services.environment && m_services.open && m_services.openSetup, "PullRequestsView",
        "the environment, pages and set-up are required");
    setObjectName(QStringLiteral("prsTab"));
    m_column = Stack::v(this, 0);
    // The pull requests, the choices that filter them, and their merges; not the runs.
    m_rebuild.follow(&m_ci, &GitHubActions::pullRequestsChanged);
    m_rebuild.follow(&m_ci, &GitHubActions::filtersChanged);
    m_rebuild.follow(&m_ci, &GitHubActions::mergesChanged);
    m_rebuild.follow(&m_notch, &PullRequestsNotch::prDetailChanged);
    // Runs at once, so a page is in place when the constructor returns.
    refresh();
}

PullRequestsView::~PullRequestsView()
{
    // The confirmation belongs to this view: it goes with it.
    if (m_ci.confirmingMerge())
        m_ci.setConfirmingMerge(std::nullopt);
}

// The confirmation lives in the model, so without this the alert would still be there when the tab
// is shown again.
void PullRequestsView::hideEvent(QHideEvent* event)
{
    if (m_ci.confirmingMerge())
        m_ci.setConfirmingMerge(std::nullopt);
    QWidget::hideEvent(event);
}

void PullRequestsView::resizeEvent(QResizeEvent* event)
{
    // The alert is a child of the view but not in its layout, so its size has to follow by hand.
    QWidget::resizeEvent(event);
    if (m_alert)
        m_alert->setGeometry(rect());
}

PullRequestsView::Reviews PullRequestsView::reviewsOf(const PullRequest& pr) const
{
    return m_services.reviews ? m_services.reviews(pr) : Reviews {};
}

// The waiting state comes from MergeButton::isWaiting(), which menu() asks as well, so a row and
// its menu agree on it.
PullRequestsView::RowFacts PullRequestsView::facts(const PullRequest& pr) const
{
    return {m_ci.merges().contains(pr.id), MergeButton::isWaiting(pr, m_ci), reviewsOf(pr)};
}

// With no logins known, nobody can be told apart from the user, so no author is named.
std::optional<QString> PullRequestsView::authorOf(const PullRequest& pr) const
{
    // Only someone else's pull request names its author.
    if (m_ci.logins().isEmpty() || m_ci.logins().contains(pr.author))
        return std::nullopt;
    return pr.author;
}

void PullRequestsView::refresh()
{
    m_rebuild.now();
}

void PullRequestsView::refreshSoon()
{
    m_rebuild.request();
}

// The single pass from models to widgets. It may run at any change, so whatever did not change has
// to survive it: present() keeps a page of the same identity, and setTrailing() and updateAlert()
// keep controls that still fit.
void PullRequestsView::rebuild()
{
    const QList<PullRequest>& recent = m_ci.recentPullRequests();
    const auto id = m_notch.prDetailID();
    // Stays empty when there is no detail service or the notch's id is not among the recent pull
    // requests. The tab then falls back to its other pages, though the notch still holds the id.
    std::optional<PullRequest> detailed;
    if (id && m_services.detail) {
        for (const PullRequest& pr : recent) {
            if (pr.id == *id) {
                detailed = pr;
                break;
            }
        }
    }
    const auto& error = m_ci.pullRequestsError();
    const Content kind = content(m_ci.isLoaded(), isReady(m_services.environment()), !recent.isEmpty(),
        m_ci.olderPullRequestCount(), detailed.has_value(), error.has_value());
    // Holds what is fixed when a page is made and so calls for a new page. Switching to Mine on an
    // empty page turns "No open pull requests" into "No pull requests of yours", which replaces
    // it. The list, loading and set-up pages leave it empty and are kept while their kind stays.
    QString identity;
    if (kind == Content::detail)
        identity = detailed->id;
    else if (kind == Content::empty || kind == Content::error)
        identity = emptyTitle(m_ci.prOnlyMine(), !m_ci.mutedRepos().isEmpty())
            + (m_ci.mutedRepos().isEmpty() ? QString() : QStringLiteral("|chips"));
    // Has to come before the updates below: it may replace the page and with it m_error, m_chips,
    // m_scope and m_list, which are null on pages that lack them.
    present(kind, identity);
    if (m_error) {
        m_error->setText(error.value_or(QString()));
        m_error->setVisible(error.has_value());
    }

    if (m_chips)
        m_chips->setChips(m_ci.prChips(), m_ci.prFilterShown());
    if (m_scope)
        m_scope->setOnlyMine(m_ci.prOnlyMine());
    if (kind == Content::list)
        updateList();
    updateAlert();
}

// Sets m_chips and m_scope as a side effect, so rebuild() can update them. Without chips a stretch
// takes their place and keeps the scope toggle at the right.
QWidget* PullRequestsView::makeHeader(bool withChips)
{
    auto* header = new QWidget(this);
    auto* row = Stack::h(header, 8);
    m_chips = nullptr;
    if (withChips) {
        m_chips = new RepoChips(
            m_ci, [this](const std::optional<QString>& repo) { m_rebuild.nowAfter([&] { m_ci.setPrFilter(repo); }); },
            header);
        row->addWidget(m_chips, 1, Qt::AlignVCenter);
    } else {
        row->addStretch(1);
    }
    m_scope = new ScopeToggle(
        m_ci.prOnlyMine(), [this](bool on) { m_rebuild.nowAfter([&] { m_ci.setPrOnlyMine(on); }); }, header);
    row->addWidget(m_scope, 0, Qt::AlignVCenter);
    return header;
}

void PullRequestsView::present(Content kind, const QString& identity)
{
    // m_presented is needed for the first call: m_shown starts as loading and m_identity as empty,
    // so a first loading page would look as if it were already there.
    if (m_presented && kind == m_shown && identity == m_identity)
        return;
    if (m_content) {
        m_content->hide();
        m_column->removeWidget(m_content);
        // Deleted later because a click inside the old page may have led here and its handler may
        // still be running.
        m_content->deleteLater();
    }
    // These belong to the old page. They are dropped before the new one is built, so that nothing
    // reaches for widgets about to be deleted.
    m_entries.clear();
    m_listed.clear();
    m_list = nullptr;
    m_older = nullptr;
    m_error = nullptr;
    m_chips = nullptr;
    m_scope = nullptr;
    m_shown = kind;
    m_identity = identity;
    m_presented = true;

    QWidget* view = nullptr;
    switch (kind) {
    case Content::loading:
        view = new QWidget(this);
        Stack::v(view, 0)->addWidget(new ProgressSpinner(16, view), 0, Qt::AlignCenter);
        break;
    case Content::setup:
        view = new SetupPrompt(QStringLiteral("Connect GitHub to see your pull requests"),
            QStringLiteral("Quorbel uses the GitHub CLI's login."), QStringLiteral("Set up GitHub"),
            m_services.openSetup, this);
        break;
    case Content::error: {
        // Not "none": the poll could not say.
        view = new QWidget(this);
        auto* column = Stack::v(view, 10);
        column->addWidget(makeHeader(!m_ci.mutedRepos().isEmpty()));
        m_error = new ErrorLine(QString(), 1, view);
        column->addWidget(m_error, 1, Qt::AlignCenter);
        break;
    }
    case Content::empty: {
        view = new QWidget(this);
        auto* column = Stack::v(view, 10);
        column->addWidget(makeHeader(!m_ci.mutedRepos().isEmpty()));
        column->addWidget(new EmptyState(QStringLiteral("arrow.triangle.pull"),
                              emptyTitle(m_ci.prOnlyMine(), !m_ci.mutedRepos().isEmpty()),
                              QStringLiteral("Across every account the GitHub CLI is signed in to"), view),
            1);
        break;
    }
    case Content::detail: {
        // The identity is the id that rebuild() has just found in this same list, so the loop
        // finds it again. A later refresh with the same id returns early above and leaves the pane
        // standing.
        PullRequest pr;
        for (const PullRequest& p : m_ci.recentPullRequests())
            if (p.id == identity)
                pr = p;
        view = m_services.detail(
            pr, [this] { m_rebuild.nowAfter([&] { m_notch.setPrDetailID(std::nullopt); }); }, this);
        break;
    }
    case Content::list: {
        view = new QWidget(this);
        auto* column = Stack::v(view, 6);
        column->addWidget(makeHeader(true));
        // The last good list stays below what kept the poll from reading it anew.
        m_error = new ErrorLine(QString(), 1, view);
        m_error->hide();
        column->addWidget(m_error);
        // The callbacks make, update and forget the entry of an id. The first two find the pull
        // request through m_listed, so updateList() has to fill that before it sets the keys; a
        // missing id would read as index 0.
        m_list = new KeyedList({
                                   [this](const QString& id, QWidget* parent) {
                                       const auto it = m_entries.insert(
                                           id, makeEntry(m_ci.recentPullRequests().at(m_listed.value(id)), parent));
                                       return it->widget;
                                   },
                                   [this](const QString& id, QWidget*) {
                                       updateEntry(m_entries[id], m_ci.recentPullRequests().at(m_listed.value(id)));
                                   },
                                   [this](const QString& id) { m_entries.remove(id); },
                               },
            view);
        m_list->setObjectName(QStringLiteral("pullRequests"));
        m_list->setSpacing(2);
        m_older = makeOlderLink();
        m_older->parentWidget()->hide();
        m_list->setFooter(m_older->parentWidget());
        column->addWidget(m_list, 1);
        break;
    }
    }
    m_content = view;
    m_column->addWidget(view, 1);
    view->show();
    // The detail pane comes in from the trailing edge.
    if (kind == Content::detail)
        Transition::enter(view, Transition::Edge::trailing, 0.22, 0.85);
    // A page added after the alert would lie on top of it.
    if (m_alert)
        m_alert->raise();
}

// Makes only the row, with bare content and nothing after it. updateEntry() then sets the author,
// the repository, the review and the trailing control.
PullRequestsView::Entry PullRequestsView::makeEntry(const PullRequest& pr, QWidget* parent)
{
    Entry e;
    e.widget = new QWidget(parent);
    Stack::h(e.widget, 4);
    const QString id = pr.id;
    // Looks the pull request up by id at the time of the click, so a row that has lived through
    // several refreshes acts on the current data. If the id is no longer listed, the click does
    // nothing and the menu is empty.
    const auto current = [this, id]() -> std::optional<PullRequest> {
        const auto it = m_listed.constFind(id);
        if (it == m_listed.cend())
            return std::nullopt;
        return m_ci.recentPullRequests().at(*it);
    };
    e.row = new PullRequestRow(
        {pr, std::nullopt, false, false, std::nullopt},
        [this, current] {
            if (const auto p = current())
                clickRow(*p, QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
        },
        e.widget, m_clock);
    RightClickMenu::attach(e.row, [this, current]() -> QList<MenuItem> {
        if (const auto p = current())
            return menu(*p);
        return {};
    });
    static_cast<QHBoxLayout*>(e.widget->layout())->addWidget(e.row, 1);
    return e;
}

void PullRequestsView::updateEntry(Entry& e, const PullRequest& pr)
{
    const RowFacts f = facts(pr);
    const Trailing kind = trailing(pr, f);
    PullRequestRow::Content content {pr, authorOf(pr), m_showsRepo, f.waitsToMerge, f.reviews.shown};
    // The review controls already tell the review, so the row leaves it out. Beside another
    // control, such as the "Conflicts" chip, the row itself still carries it.
    if (kind.kind == TrailingKind::claude)
        content.claude.reset();
    e.row->setContent(content);
    setTrailing(e, pr, kind, f.reviews);
}

void PullRequestsView::setTrailing(Entry& e, const PullRequest& pr, const Trailing& kind, const Reviews& reviews)
{
    // Review controls follow their review (queued, reviewing, its verdict).
    const bool showsReviews = kind.kind == TrailingKind::claude || kind.kind == TrailingKind::review;
    // Keeps a control that still fits, so a refresh does not replace a button in use. Trailing
    // compares text and colour too: going from "Draft" to "Conflicts" is a new chip, though both
    // are chips. A kept merge button still needs the newer pull request.
    if (e.trailing && kind == e.kind && (!showsReviews || reviews == e.reviews)) {
        if (e.merge)
            e.merge->setPullRequest(pr);
        return;
    }
    // Later: its own click may be what changed it.
    if (e.trailing) {
        e.trailing->hide();
        e.trailing->deleteLater();
    }
    e.trailing = nullptr;
    e.merge = nullptr;
    e.kind = kind;
    e.reviews = reviews;
    switch (kind.kind) {
    case TrailingKind::merge:
        e.merge = new MergeButton(m_ci, pr, true, e.widget, m_services.after);
        e.trailing = e.merge;
        break;
    case TrailingKind::chip:
        e.trailing = new Chip(kind.text, kind.color, e.widget);
        break;
    case TrailingKind::claude:
    case TrailingKind::review:
        // Without this service the kind is recorded but no widget follows the row.
        if (m_services.reviewControls)
            e.trailing = m_services.reviewControls(pr, reviews, e.widget);
        break;
    case TrailingKind::nothing:
        break;
    }
    if (e.trailing) {
        static_cast<QHBoxLayout*>(e.widget->layout())->addWidget(e.trailing, 0, Qt::AlignVCenter);
        e.trailing->show();
    }
}

// Returns the link, but its parent, the holder, is what goes into the list and what callers show
// or hide. The label stays empty until updateList() sets the count.
QWidget* PullRequestsView::makeOlderLink()
{
    auto* holder = new QWidget;
    auto* line = Stack::h(holder, 0);
    auto* link = new PlainButton(holder);
    link->setObjectName(QStringLiteral("older"));
    auto* box = Stack::h(link, 0);
    Stack::pad(box, 8, 4, 8, 0);
    box->addWidget(Text::label(QString(), 10, Fonts::Weight::regular, SystemColor::tertiary(), link));
    link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    link->setAction([this] {
        QUrl pulls;
        pulls.setScheme(QStringLiteral("https"));
        // Uses the host the client is configured for, so the link leads to the same GitHub the
        // pull requests came from.
        pulls.setHost(m_ci.client().config().host);
        pulls.setPath(QStringLiteral("/pulls"));
        openPage(pulls);
    });
    line->addWidget(link, 0, Qt::AlignLeft);
    line->addStretch(1);
    return link;
}

void PullRequestsView::updateList()
{
    const QList<PullRequest>& prs = m_ci.recentPullRequests();
    QSet<QString> repos;
    QStringList order;
    order.reserve(prs.size());
    m_listed.clear();
    for (qsizetype i = 0; i < prs.size(); ++i) {
        const PullRequest& pr = prs[i];
        repos.insert(pr.repo);
        order.append(pr.id);
        // An id that occurs twice keeps the index of its first place.
        if (!m_listed.contains(pr.id))
            m_listed.insert(pr.id, i);
    }
    // Counts different repositories, not pull requests: three from one repository give 1, and the
    // rows leave its name out. Has to be set before setKeys(), as updateEntry() reads it.
    m_showsRepo = repos.size() >= 2;

    const int older = m_ci.olderPullRequestCount();
    // Finds the label by type, so the link must hold no other Text.
    m_older->findChild<Text*>()->setText(olderLink(older));
    m_older->parentWidget()->setVisible(older > 0);
    m_list->setKeys(order);
}

ErrorLine* PullRequestsView::errorLine() const
{
    // isVisibleTo() asks whether the line would show if the view did, so the answer holds while
    // the tab itself is hidden.
    return m_error && m_error->isVisibleTo(this) ? m_error : nullptr;
}

QList<PullRequestRow*> PullRequestsView::rows() const
{
    QList<PullRequestRow*> out;
    if (!m_list)
        return out;
    for (const QString& id : m_list->madeKeys())
        out.append(m_entries.value(id).row);
    return out;
}

// A row that is not made has a default entry, which reads as nothing; mergeButton() gives null for
// it in the same way.
PullRequestsView::Trailing PullRequestsView::trailingOf(const QString& id) const
{
    return m_entries.value(id).kind;
}

MergeButton* PullRequestsView::mergeButton(const QString& id) const
{
    return m_entries.value(id).merge;
}

void PullRequestsView::clickRow(const PullRequest& pr, bool controlHeld)
{
    // Without the detail pane a click opens the pull request on GitHub too.
    if (controlHeld || !m_services.detail) {
        openPage(pr.url);
        return;
    }
    // The inner lambda captures by reference, here and at the other calls like it, so nowAfter()
    // has to run it before it returns.
    m_rebuild.nowAfter([&] { m_notch.setPrDetailID(pr.id); });
}

// Either merges at once or only records the question in the model, from which updateAlert() then
// shows the confirmation.
void PullRequestsView::mergeOrConfirm(const PullRequest& pr)
{
    m_rebuild.nowAfter([&] {
        if (m_ci.needsMergeConfirmation(pr))
            m_ci.setConfirmingMerge(pr);
        else
            m_ci.merge(pr);
    });
}

// At most one merge entry appears: stop waiting, else merge now, else merge when green. The
// actions keep copies, since the menu can outlast the reference passed in.
QList<MenuItem> PullRequestsView::menu(const PullRequest& pr)
{
    const bool waits = MergeButton::isWaiting(pr, m_ci);
    const QString method = MergeButton::methodWords(pr.mergeMethod);
    QList<MenuItem> fix;
    if (pr.checksFailed()) {
        // Fix entries need both a failed push known for this branch and a fixer that can take it.
        // The push is copied because the lambda outlives this block.
        if (const auto push = m_ci.failedPush(pr.repo, pr.branch); push && m_fixer.canFix(*push)) {
            const GitHubPush failed = *push;
            fix.append(MenuItem::action(
                m_fixer.buttonTitle(), [this, failed] { m_rebuild.nowAfter([&] { m_fixer.fix(failed); }); }));
            fix += FixAgentMenu::items(m_fixer);
        }
    }
    // Also covers that the service exists. The submenu below is chosen with a conditional
    // expression because arguments to when() would be evaluated regardless, and calling an empty
    // std::function throws.
    const bool offered = reviewsOf(pr).offered && m_services.reviewWith;
    const QUrl url = pr.url;
    const QString repo = pr.repo;
    return MenuBuilder::buildBlock({
        {MenuItem::action(QStringLiteral("Open on GitHub"), [this, url] { openPage(url); })},
        MenuBuilder::when(waits,
            MenuItem::action(QStringLiteral("Don't merge when green"),
                [this, pr] { m_rebuild.nowAfter([&] { m_ci.stopWaitingToMerge(pr); }); })),
        MenuBuilder::when(!waits && pr.canMerge(), MenuItem::action(method, [this, pr] { mergeOrConfirm(pr); })),
        MenuBuilder::when(!waits && !pr.canMerge() && pr.canMergeWhenGreen(),
            MenuItem::action(method + QStringLiteral(" when green"), [this, pr] { mergeOrConfirm(pr); })),
        fix,
        MenuBuilder::when(offered, MenuItem::divider()),
        offered ? QList<MenuItem> {MenuItem::submenu(QStringLiteral("Review with"), m_services.reviewWith(pr))}
                : QList<MenuItem> {},
        {MenuItem::divider()},
        {MenuItem::action(
            QStringLiteral("Mute ") + pr.repoName(), [this, repo] { m_rebuild.nowAfter([&] { m_ci.mute(repo); }); })},
    });
}

void PullRequestsView::updateAlert()
{
    const auto& confirming = m_ci.confirmingMerge();
    // An alert for the same pull request is kept, so a refresh does not take the focus again or
    // replay its entrance.
    if (m_alert && (!confirming || confirming->id != m_alert->pullRequest().id)) {
        m_alert->hide();
        m_alert->deleteLater();
        // Cleared by hand: the QPointer becomes null only once the alert is really deleted, and
        // until then the test below would keep a new one from being made.
        m_alert = nullptr;
    }
    if (!confirming || m_alert)
        return;
    // A copy, because confirmingMerge() is cleared in the callbacks before the merge is started
    // with it.
    const PullRequest pr = *confirming;
    m_alert = new MergeAlert(
        pr, [this] { m_rebuild.nowAfter([&] { m_ci.setConfirmingMerge(std::nullopt); }); },
        [this, pr] {
            m_rebuild.nowAfter([&] {
                m_ci.setConfirmingMerge(std::nullopt);
                m_ci.merge(pr);
            });
        },
        this);
    m_alert->setGeometry(rect());
    m_alert->show();
    m_alert->raise();
    m_alert->setFocus();
    Transition::enter(m_alert, Transition::Edge::none, 0.18, 0.85);
}

// Rows, menus and the link to older pull requests all open pages through here. A URL that is not a
// GitHub page is dropped without a message.
void PullRequestsView::openPage(const QUrl& url)
{
    if (TabPages::isGitHubPage(url))
        m_services.open(url);
}
