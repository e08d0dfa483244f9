/*
 * Draws the tab from the models again whenever they change. The constructor builds the header and
 * hooks the model signals to m_rebuild, which runs rebuild(): it updates the header, picks one
 * kind of content with content(), lets present() swap the widget below and, for the list, has
 * updateList() hand over the push ids. The list calls back for its rows, which are kept in
 * m_entries; the callbacks find a push through m_listed, so that has to be filled first.
 */
#include "pr_tabs/CIView.h"

#include "agents/Agents.h"
#include "cifix/CIFixer.h"
#include "github/GitHubActions.h"
#include "pr_tabs/FixButton.h"
#include "pr_tabs/PushRow.h"
#include "pr_tabs/RepoChips.h"
#include "ui/Fonts.h"
#include "ui/KeyedList.h"
#include "ui/Palette.h"
#include "ui/ProgressSpinner.h"
#include "ui/SetupPrompt.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/TabPieces.h"
#include "ui/Text.h"

bool CIView::isConnected(const DevEnvironment& environment, bool hasPushes)
{
    return (environment.gh && environment.gh->path && !environment.ghLogins.isEmpty()) || hasPushes;
}

CIView::Content CIView::content(bool loaded, bool connected, bool hasError, bool hasPushes)
{
    // The order decides: nothing else shows before the first load, and an error takes the tab only
    // when there are no pushes. Loaded, connected, an error and three pushes give the list, so a
    // failed refresh leaves the rows.
    if (!loaded)
        return Content::loading;
    if (!connected)
        return Content::setup;
    if (hasError && !hasPushes)
        return Content::error;
    return hasPushes ? Content::list : Content::empty;
}

QString CIView::title(bool onlyMine)
{
    return QStringLiteral("GitHub Actions · ") + (onlyMine ? QStringLiteral("your runs") : QStringLiteral("all runs"))
        + QStringLiteral(" · last 3 days");
}

QString CIView::emptyTitle(bool onlyMine)
{
    return onlyMine ? QStringLiteral("None of your workflow runs") : QStringLiteral("No workflow runs");
}

QString CIView::emptyDetail(qsizetype repos)
{
    return QStringLiteral("Watching %1 repo%2 from your recent projects")
        .arg(repos)
        .arg(QLatin1String(repos == 1 ? "" : "s"));
}

CIView::CIView(
    GitHubActions& ci, Agents& agents, CIFixer& fixer, Services services, QWidget* parent, const Clock* clock)
    : QWidget(parent)
    , m_ci(ci)
    , m_agents(agents)
    , m_fixer(fixer)
    , m_services(std::move(services))
    , m_clock(clock)
{
    // Checked in builds with assertions; the three are called later without a test.
    Q_ASSERT_X(
        m_services.environment && m_services.open && m_services.openSetup, "CIView", "every service is required");
    setObjectName(QStringLiteral("ciTab"));
    auto* column = Stack::v(this, 4);

    auto* header = new QWidget(this);
    auto* headerRow = Stack::h(header, 8);
    m_title = new SectionLabel(title(m_ci.onlyMine()), CodeHost::github, header);
    headerRow->addWidget(m_title, 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    // The toggle writes the choice into the model; rebuild() reads it back and sets what the
    // toggle shows.
    m_scope = new ScopeToggle(
        m_ci.onlyMine(), [this](bool on) { m_rebuild.nowAfter([&] { m_ci.setOnlyMine(on); }); }, header);
    headerRow->addWidget(m_scope, 0, Qt::AlignVCenter);
    column->addWidget(header);

    m_chips = new RepoChips(
        m_ci, [this](const std::optional<QString>& repo) { m_rebuild.nowAfter([&] { m_ci.setCiFilter(repo); }); },
        this);
    column->addWidget(m_chips);

    auto* box = new QWidget(this);
    m_contentBox = Stack::v(box, 0);
    column->addWidget(box, 1);

    // The runs and the choices that filter them; not the pull requests.
    m_rebuild.follow(&m_ci, &GitHubActions::runsChanged);
    m_rebuild.follow(&m_ci, &GitHubActions::filtersChanged);
    m_rebuild.follow(&m_agents, &Agents::sessionsChanged);
    m_rebuild.follow(&m_fixer, &CIFixer::fixesChanged);
    m_rebuild.follow(&m_fixer, &CIFixer::chosenAgentChanged);
    // Last, because rebuild() uses the title, the toggle, the chips and the content box made
    // above.
    refresh();
}

void CIView::refresh()
{
    m_rebuild.now();
}

void CIView::refreshSoon()
{
    m_rebuild.request();
}

void CIView::rebuild()
{
    const bool onlyMine = m_ci.onlyMine();
    m_title->setTitle(title(onlyMine));
    m_scope->setOnlyMine(onlyMine);
    m_chips->setChips(m_ci.ciChips(), m_ci.ciFilterShown());
    // Muted repositories keep the chips' row visible even when no chip is left.
    m_chips->setVisible(!m_ci.ciChips().isEmpty() || !m_ci.mutedRepos().isEmpty());

    const bool hasPushes = !m_ci.pushes().isEmpty();
    present(content(
        m_ci.isLoaded(), isConnected(m_services.environment(), hasPushes), m_ci.error().has_value(), hasPushes));
    // After present(), which makes the list if it was not shown yet; a new list has no keys until
    // this call.
    if (m_shown == Content::list)
        updateList();
}

void CIView::present(Content kind)
{
    // The list stays while it is shown; every other content is rebuilt (its texts may change).
    if (m_presented && kind == m_shown && kind == Content::list)
        return;
    if (m_content) {
        // Hidden at once but deleted on a later turn: the call can come from a click inside this
        // very view.
        m_content->hide();
        m_contentBox->removeWidget(m_content);
        m_content->deleteLater();
    }
    // The entries point at widgets that go with the old view.
    m_entries.clear();
    m_listed.clear();
    m_list = nullptr;
    m_shown = kind;
    m_presented = true;

    QWidget* view = nullptr;
    switch (kind) {
    case Content::loading: {
        view = new QWidget(this);
        Stack::v(view, 0)->addWidget(new ProgressSpinner(16, view), 0, Qt::AlignCenter);
        break;
    }
    case Content::setup:
        view = new SetupPrompt(QStringLiteral("Connect GitHub to see your CI"),
            QStringLiteral("Quorbel uses the GitHub CLI's login."), QStringLiteral("Set up GitHub"),
            m_services.openSetup, this);
        break;
    case Content::error: {
        view = new QWidget(this);
        Stack::v(view, 0)->addWidget(new ErrorLine(m_ci.error().value_or(QString()), 3, view), 0, Qt::AlignCenter);
        break;
    }
    case Content::empty:
        view = new EmptyState(
            QStringLiteral("checkmark.seal"), emptyTitle(m_ci.onlyMine()), emptyDetail(m_ci.repos().size()), this);
        break;
    case Content::list: {
        // In order: make a row, update it, forget it. The ids are those of updateList(); value()
        // would give 0, the first push, for an id missing from m_listed, and updating expects the
        // entry that making inserted.
        m_list = new KeyedList(
            {
                [this](const QString& id, QWidget* parent) {
                    const auto it = m_entries.insert(id, makeEntry(m_ci.pushes().at(m_listed.value(id)), parent));
                    return it->widget;
                },
                [this](
                    const QString& id, QWidget*) { updateEntry(m_entries[id], m_ci.pushes().at(m_listed.value(id))); },
                [this](const QString& id) { m_entries.remove(id); },
            },
            this);
        m_list->setObjectName(QStringLiteral("pushes"));
        m_list->setSpacing(2);
        view = m_list;
        break;
    }
    }
    m_content = view;
    m_contentBox->addWidget(view, 1);
    view->show();
}

CIView::Entry CIView::makeEntry(const GitHubPush& push, QWidget* parent)
{
    Entry e;
    e.widget = new QWidget(parent);
    auto* row = Stack::h(e.widget, 4);
    const QString id = push.id;
    // Holds the id, not the push: the row stays while its push moves or changes in the model. Once
    // the push has left m_listed this gives none, and a click does nothing.
    const auto current = [this, id]() -> std::optional<GitHubPush> {
        const auto it = m_listed.constFind(id);
        if (it == m_listed.cend())
            return std::nullopt;
        return m_ci.pushes().at(*it);
    };
    e.row = new PushRow(
        push, !m_ci.onlyMine(),
        [this, current] {
            if (const auto p = current())
                openPage(p->url());
        },
        e.widget, m_clock);
    RightClickMenu::attach(e.row, [this, current]() -> QList<MenuItem> {
        if (const auto p = current())
            return menu(*p);
        return {};
    });
    row->addWidget(e.row, 1);
    return e;
}

void CIView::updateEntry(Entry& e, const GitHubPush& push)
{
    e.row->setPush(push, !m_ci.onlyMine());
    const bool fixable = m_fixer.canFix(push);
    if (fixable && !e.fix) {
        e.fix = new FixButton(m_fixer, push, e.widget, m_clock);
        // The cast relies on the horizontal layout that makeEntry() gave the widget.
        static_cast<QHBoxLayout*>(e.widget->layout())->addWidget(e.fix, 0, Qt::AlignVCenter);
    } else if (!fixable && e.fix) {
        e.fix->hide();
        e.fix->deleteLater();
        // Null, so that a push that can be fixed again gets a new button.
        e.fix = nullptr;
    }
    if (e.fix)
        e.fix->setPush(push);
}

void CIView::updateList()
{
    const QList<GitHubPush>& pushes = m_ci.pushes();
    QStringList order;
    order.reserve(pushes.size());
    m_listed.clear();
    for (qsizetype i = 0; i < pushes.size(); ++i) {
        order.append(pushes[i].id);
        // Of pushes with the same id the first counts: ids a, b, a give a at 0 and b at 1.
        if (!m_listed.contains(pushes[i].id))
            m_listed.insert(pushes[i].id, i);
    }
    // m_listed must be complete by now: the list's callbacks look their pushes up in it.
    m_list->setKeys(order);
}

QList<PushRow*> CIView::rows() const
{
    QList<PushRow*> out;
    if (!m_list)
        return out;
    for (const QString& id : m_list->madeKeys())
        out.append(m_entries.value(id).row);
    return out;
}

FixButton* CIView::fixButton(const QString& pushID) const
{
    // Null for a push without a made row as well as for one that cannot be fixed.
    return m_entries.value(pushID).fix;
}

QList<MenuItem> CIView::menu(const GitHubPush& push)
{
    QList<MenuItem> opens;
    for (const GitHubRun& run : push.runs) {
        // Copied, since the action runs when `push` may be gone.
        const QUrl url = run.url;
        opens.append(MenuItem::action(QStringLiteral("Open ") + run.workflow, [this, url] { openPage(url); }));
    }
    QList<MenuItem> fix;
    if (m_fixer.canFix(push)) {
        // Acts on the push as it was when the menu was built; a row's click looks it up anew.
        fix.append(
            MenuItem::action(m_fixer.buttonTitle(), [this, push] { m_rebuild.nowAfter([&] { m_fixer.fix(push); }); }));
        fix += FixAgentMenu::items(m_fixer);
    }
    // Needs at least one run; the first one's repository stands for the whole push.
    const GitHubRun& first = push.runs.first();
    const QString repo = first.repo;
    return MenuBuilder::buildBlock(
        {opens, fix, {MenuItem::divider()}, {MenuItem::action(QStringLiteral("Mute ") + first.repoName(), [this, repo] {
             m_rebuild.nowAfter([&] { m_ci.mute(repo); });
         })}});
}

void CIView::openPage(const QUrl& url)
{
    // Other addresses are dropped without a word, for row clicks and menu entries alike.
    if (TabPages::isGitHubPage(url))
        m_services.open(url);
}
