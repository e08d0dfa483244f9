/*
 * Keeps one selected profile id and shows it in a window made on demand. The owner object holds
 * the selection, so it outlives the view. A click in the list, an add or a delete goes through
 * setSelection(), whose signal makes the view move the current row and swap the editor. Changes in
 * the store rebuild the rows instead. Both paths set the list's current row from code, and
 * m_filling keeps that from coming back as a user's choice. Skills are read in the background and
 * handed to the editor when they arrive.
 */
#include "review_views/ReviewProfilesWindow.h"

#include "platform/Dispatch.h"
#include "ui/Controls.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedLayout>
#include <QToolButton>

namespace {

// The chosen profile's row: a light fill (15:1 on the list) under dark
// captions (9:1 on it), which reads whether the list has the keyboard or not.
// The palette's own highlight, a dark blue, left the small caption at 2.3:1.
const QColor kChosenFill(235, 235, 240);

// Colours one row's labels, which inherit the cell's palette. It starts from the parent's palette,
// not the cell's own, so that a row that is no longer chosen loses the dark colours set here
// earlier.
void markCell(QWidget* cell, bool chosen)
{
    if (!cell)
        return;
    QPalette colours = cell->parentWidget() ? cell->parentWidget()->palette() : cell->palette();
    if (chosen) {
        // The captions sit on the list's Base, so they draw in Text.
        colours.setColor(QPalette::WindowText, Qt::black);
        colours.setColor(QPalette::Text, Qt::black);
        // The usage caption draws in PlaceholderText, so it needs its own dark shade on the light
        // fill.
        colours.setColor(QPalette::PlaceholderText, QColor(60, 60, 67));
    }
    cell->setPalette(colours);
}

} // namespace

ReviewProfilesWindow::ReviewProfilesWindow(ReviewProfiles& store, Services services, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_services(std::move(services))
{
    Q_ASSERT_X(m_services.repoSource, "ReviewProfilesWindow", "the repositories are required");
}

ReviewProfilesWindow::~ReviewProfilesWindow()
{
    // The view has no QObject parent and refers back to this object and the store, so it must go
    // first. After a close the pointer is null and the delete does nothing.
    delete m_window.data();
}

// A default profile with two repos of its own gives "Every repo, +2 repos"; any other profile with
// only "owner/app" gives "app", and with two repos "2 repos".
QString ReviewProfilesWindow::usage(const ReviewProfile& profile, const ReviewProfiles& store)
{
    const QStringList repos = store.repos(profile.id);
    const qsizetype n = repos.size();
    if (store.defaultIDs().contains(profile.id)) {
        if (n == 0)
            return QStringLiteral("Every repo");
        return QStringLiteral("Every repo, +%1 repo%2").arg(n).arg(QLatin1String(n == 1 ? "" : "s"));
    }
    if (n == 1) {
        const QStringList parts = repos.first().split(u'/', Qt::SkipEmptyParts);
        // A name without any part, such as "/", is shown as it stands.
        return parts.isEmpty() ? repos.first() : parts.last();
    }
    if (n == 0)
        return QStringLiteral("Pick it from Review with…");
    return QStringLiteral("%1 repos").arg(n);
}

// An unchanged id emits nothing, so callers may set the selection freely without rebuilding
// anything.
void ReviewProfilesWindow::setSelection(const std::optional<QString>& id)
{
    if (id == m_selection)
        return;
    // Stored before the signal, because the slots read it back through selection().
    m_selection = id;
    Q_EMIT selectionChanged();
}

// The selection is settled before the view is made, since the view's constructor reads it. With no
// id given, the last selection stands, even from an earlier opening; failing that, the first
// profile is taken.
void ReviewProfilesWindow::show(const std::optional<QString>& selecting)
{
    if (selecting)
        setSelection(selecting);
    if (!m_selection && !m_store.profiles().isEmpty())
        setSelection(m_store.profiles().first().id);
    if (!m_window) {
        m_window
            = new ReviewProfilesView(*this, m_store, m_services.repoSource(), m_services.home, m_services.variables);
        // Closing destroys the view, which clears m_window. The next show() then builds a new one
        // and asks for the repositories again.
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->resize(620, 500);
        // Centred on the size just set, in the part of the screen that panels leave free.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

ReviewProfilesView::ReviewProfilesView(ReviewProfilesWindow& owner, ReviewProfiles& store,
    const QList<ReviewProfilesWindow::RepoFolder>& repos, const QString& home, const QProcessEnvironment& variables,
    QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_owner(owner)
    , m_store(store)
    , m_repos(repos)
    , m_home(home)
    , m_variables(variables)
{
    setObjectName(QStringLiteral("reviewProfiles"));
    setWindowTitle(QStringLiteral("Review profiles"));
    setMinimumSize(560, 440);
    applyWindowLook(this);
    // Every change is stored as it is made: Escape loses nothing.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    auto* row = Stack::h(this, 0);

    row->addWidget(makeSidebar());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    row->addWidget(divider);

    row->addWidget(makeDetail(), 1);

    // Only the rows are rebuilt here; the editor stays, so a change made in it doesn't replace it
    // under the user's hands.
    connect(&m_store, &ReviewProfiles::profilesChanged, this, &ReviewProfilesView::refreshList);
    // A click on a row changes the selection inside the list's own signal: the
    // rows stay, only the current one moves.
    connect(&m_owner, &ReviewProfilesWindow::selectionChanged, this, [this] {
        selectCurrent();
        showSelection();
    });
    // The list, the delete button and the detail stack must exist by now: these calls use all
    // three.
    refreshList();
    showSelection();
    load();
}

// The list, and its add and delete buttons.
QWidget* ReviewProfilesView::makeSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(180);
    auto* side = Stack::v(sidebar, 0);
    m_list = new QListWidget(sidebar);
    m_list->setObjectName(QStringLiteral("profiles"));
    m_list->setFrameShape(QFrame::NoFrame);
    applyScrollBarLook(m_list);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    QPalette chosen = m_list->palette();
    chosen.setColor(QPalette::Highlight, kChosenFill);
    chosen.setColor(QPalette::HighlightedText, Qt::black);
    m_list->setPalette(chosen);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Clearing or refilling the list also changes its current item. Without this check,
        // clear() would report no item and wipe the selection.
        if (m_filling)
            return;
        m_owner.setSelection(item ? std::optional(item->data(Qt::UserRole).toString()) : std::nullopt);
    });
    side->addWidget(m_list, 1);
    auto* line = new QFrame(sidebar);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    side->addWidget(line);
    auto* bar = Stack::h(nullptr, 4);
    Stack::pad(bar, 8, 8, 8, 8);
    const auto barButton = [&](const QString& symbol, const QString& help) {
        auto* button = new QToolButton(sidebar);
        button->setAutoRaise(true);
        button->setToolTip(help);
        button->setText(symbol == QLatin1String("plus") ? QStringLiteral("+") : QStringLiteral("−"));
        button->setIcon(QIcon(Symbol::resourcePath(symbol)));
        bar->addWidget(button);
        return button;
    };
    m_addButton = barButton(QStringLiteral("plus"), QStringLiteral("New profile"));
    m_addButton->setObjectName(QStringLiteral("add"));
    connect(m_addButton, &QToolButton::clicked, this, &ReviewProfilesView::addProfile);
    m_deleteButton = barButton(QStringLiteral("minus"), QStringLiteral("Delete this profile"));
    m_deleteButton->setObjectName(QStringLiteral("delete"));
    connect(m_deleteButton, &QToolButton::clicked, this, &ReviewProfilesView::deleteSelected);
    bar->addStretch(1);
    side->addLayout(bar);
    return sidebar;
}

// The editor, or the explanation with a button that makes the first profile.
QWidget* ReviewProfilesView::makeDetail()
{
    auto* detail = new QWidget(this);
    m_detail = new QStackedLayout(detail);
    m_empty = new QWidget(detail);
    m_empty->setObjectName(QStringLiteral("empty"));
    auto* emptyColumn = Stack::v(m_empty, 10);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolView(QStringLiteral("person.crop.circle.badge.checkmark"), 30,
                               palette().color(QPalette::PlaceholderText), Symbol::Weight::regular, m_empty),
        0, Qt::AlignHCenter);
    auto* headline = new QLabel(QStringLiteral("Reviewer profiles"), m_empty);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    emptyColumn->addWidget(headline, 0, Qt::AlignHCenter);
    auto* explain = new QLabel(QStringLiteral("Tell Claude what to focus on and which skills to follow, for every repo "
                                              "or just some. Reviews without a profile use the standard prompt."),
        m_empty);
    explain->setWordWrap(true);
    explain->setAlignment(Qt::AlignHCenter);
    // At its width, and as high as its lines are there: a centred item gets no
    // height for its width from the column.
    explain->setFixedWidth(300);
    explain->setMinimumHeight(explain->heightForWidth(300));
    explain->setForegroundRole(QPalette::PlaceholderText);
    emptyColumn->addWidget(explain, 0, Qt::AlignHCenter);
    auto* create = new QPushButton(QStringLiteral("New profile"), m_empty);
    create->setObjectName(QStringLiteral("newProfile"));
    connect(create, &QPushButton::clicked, this, &ReviewProfilesView::addProfile);
    emptyColumn->addWidget(create, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    // Only the explanation is added now; showSelection() adds an editor once a profile is
    // selected.
    m_detail->addWidget(m_empty);
    return detail;
}

void ReviewProfilesView::load()
{
    // Once per opening: the accounts here, their skills and the clones' off the main thread.
    m_loaded.accounts = ReviewSkills::accounts(m_home);
    QList<std::pair<QString, QString>> clones;
    for (const auto& r : m_repos)
        if (r.folder)
            clones.append({r.repo, *r.folder});
    // The work gets copies of what it reads, as the view may be closed while it runs.
    const auto found = Dispatch::run(
        Dispatch::userInitiated(), [accounts = m_loaded.accounts, clones, home = m_home, variables = m_variables] {
            return std::pair(ReviewSkills::personal(accounts, variables, home), ReviewSkills::inRepos(clones));
        });
    Dispatch::then(found, this, [this](const auto& skills) {
        // Kept in m_loaded as well as passed on, so that an editor made later starts with the
        // skills. One made before this point has only the accounts.
        m_loaded.personal = skills.first;
        m_loaded.repoSkills = skills.second;
        m_loadedDone = true;
        if (m_editor)
            m_editor->setLoaded(m_loaded);
    });
}

void ReviewProfilesView::refreshList()
{
    m_filling = true;
    m_list->clear();
    for (const ReviewProfile& p : m_store.profiles()) {
        auto* item = new QListWidgetItem(m_list);
        // The id is what ties a row to its profile: clicks report it, and selectCurrent() looks
        // for it.
        item->setData(Qt::UserRole, p.id);
        // The cell draws the texts; the item only carries them for accessibility.
        item->setData(Qt::AccessibleTextRole,
            QString(p.displayName() + QStringLiteral(", ") + ReviewProfilesWindow::usage(p, m_store)));
        auto* cell = new QWidget;
        auto* column = Stack::v(cell, 1);
        Stack::pad(column, 6, 4, 6, 4);
        auto* name = new QLabel(p.displayName(), cell);
        name->setObjectName(QStringLiteral("name"));
        column->addWidget(name);
        auto* usage = new QLabel(ReviewProfilesWindow::usage(p, m_store), cell);
        usage->setObjectName(QStringLiteral("usage"));
        QFont small = usage->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        usage->setFont(small);
        usage->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(usage);
        // The list doesn't measure an item's widget, so the row takes its height from this hint.
        item->setSizeHint(cell->sizeHint());
        m_list->setItemWidget(item, cell);
    }
    // The flag is a plain bool that selectCurrent() raises and lowers itself, so the two stretches
    // follow each other and must not nest.
    m_filling = false;
    selectCurrent();
}

// Brings the list in line with the owner's selection. With no selection, or an id that no row has,
// the current item becomes none.
void ReviewProfilesView::selectCurrent()
{
    m_filling = true;
    QListWidgetItem* current = nullptr;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_owner.selection() == m_list->item(i)->data(Qt::UserRole).toString())
            current = m_list->item(i);
    if (current != m_list->currentItem())
        m_list->setCurrentItem(current);
    // Every cell is recoloured, not just the new one, so that the previous row returns to the
    // list's colours.
    for (int i = 0; i < m_list->count(); ++i)
        markCell(m_list->itemWidget(m_list->item(i)), m_list->item(i) == current);
    m_deleteButton->setEnabled(m_owner.selection().has_value());
    m_filling = false;
}

// Keeps the editor while the profile's id is the same. An id the store no longer knows counts as
// no selection and shows the explanation.
void ReviewProfilesView::showSelection()
{
    const auto id = m_owner.selection();
    const auto profile = id ? m_store.profile(*id) : std::nullopt;
    if (m_editor && (!profile || m_editor->profile().id != profile->id)) {
        m_detail->removeWidget(m_editor);
        // Deleted later, since this can run inside a signal handler. The pointer is cleared by
        // hand because QPointer would keep the old editor until it is really destroyed, and the
        // check below would reuse it.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    if (!profile) {
        m_detail->setCurrentWidget(m_empty);
        return;
    }
    if (!m_editor) {
        QStringList repos;
        for (const auto& r : m_repos)
            repos.append(r.repo);
        // Made without a parent; adding it to the stack gives it one.
        m_editor = new ProfileEditor(m_store, *profile, repos, m_loaded);
        applyScrollBarLook(m_editor);
        m_detail->addWidget(m_editor);
    }
    m_detail->setCurrentWidget(m_editor);
}

// The store adds the profile first, because showSelection() looks the new id up there.
void ReviewProfilesView::addProfile()
{
    const ReviewProfile made = m_store.add();
    m_owner.setSelection(made.id);
}

// Deletes without asking, then selects the first profile left: removing B from A, B, C selects A.
// After the last one the selection is none and the explanation returns.
void ReviewProfilesView::deleteSelected()
{
    const auto id = m_owner.selection();
    if (!id)
        return;
    // Until the next line the selection still names the removed profile. If the list refreshes in
    // between, it just has no current row.
    m_store.remove(*id);
    m_owner.setSelection(m_store.profiles().isEmpty() ? std::nullopt : std::optional(m_store.profiles().first().id));
}
