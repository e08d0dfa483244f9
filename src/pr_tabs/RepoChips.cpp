/*
 * Shows the repository filter as a line of chips that adapts to the available width. setChips
 * takes the data and, if anything drawn has changed, rebuild makes one candidate row per chip
 * limit, from widest to narrowest; fit then shows the first that the width allows, again on each
 * resize. Repositories left out of a row go to its overflow menu, through the same split that
 * built the row. Clicks report a selection through the callback and do not store it, so the
 * highlight moves when setChips brings the new selection back.
 */
#include "pr_tabs/RepoChips.h"

#include "github/GitHubActions.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/RightClickMenu.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

ChipButton::ChipButton(const QString& title, int count, bool selected, bool trouble, bool current,
    std::function<void()> action, QWidget* parent)
    : PlainButton(parent)
    , m_selected(selected)
    , m_trouble(trouble)
{
    setObjectName(title);
    setProperty("selected", selected);
    // A selected chip has the same fill at rest and under the pointer, so hovering changes only
    // unselected ones.
    setHoverFill(SystemColor::white(selected ? 0.22 : 0.06), SystemColor::white(selected ? 0.22 : 0.12));
    const QColor foreground = selected ? QColor(Qt::white) : SystemColor::secondary();
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 8, 3, 8, 3);
    if (current)
        row->addWidget(new SymbolView(QStringLiteral("folder.fill"), 8, foreground, Symbol::Weight::regular, this), 0,
            Qt::AlignVCenter);
    auto* name = new Text(title, this);
    name->setObjectName(QStringLiteral("title"));
    name->setFont(Fonts::system(10, Fonts::Weight::semibold));
    name->setColor(foreground);
    name->setElideMode(Qt::ElideMiddle);
    // Long names are shortened in the middle, which keeps both the start and the end readable.
    name->setMaximumTextWidth(110);
    name->setFixedToNaturalSize(true);
    row->addWidget(name, 0, Qt::AlignVCenter);
    auto* number = Text::label(QString::number(count), 10, Fonts::Weight::semibold,
        trouble ? SystemColor::red() : SystemColor::tertiary(), this);
    number->setFont(Fonts::system(10, Fonts::Weight::semibold, true));
    number->setObjectName(QStringLiteral("count"));
    row->addWidget(number, 0, Qt::AlignVCenter);
    setAction(std::move(action));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void ChipButton::paintEvent(QPaintEvent* event)
{
    // The base paints first so that the border lies on top of its fill.
    PlainButton::paintEvent(event);
    if (!m_trouble)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor border = SystemColor::red();
    border.setAlphaF(0.5f);
    p.setPen(QPen(border, 1));
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
    // inside the widget instead of clipping its outer half.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

RepoChips::RepoChips(GitHubActions& ci, Select select, QWidget* parent)
    : QWidget(parent)
    , m_ci(ci)
    , m_select(std::move(select))
{
    setObjectName(QStringLiteral("repoChips"));
    // The narrowest row shows even where it does not fit.
    Stack::h(this, 0)->setSizeConstraint(QLayout::SetNoConstraint);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Divides the chips into those shown and those behind "+N more", keeping the selected one in
// sight. With chips A, B, C, D, a limit of 2 and D selected, the first cut is A, B; D then takes
// the last place, giving A, D visible and B, C in the overflow. A selection that matches no chip
// changes nothing.
std::pair<QList<GitHubRepoChip>, QList<GitHubRepoChip>> RepoChips::split(
    const QList<RepoChip>& chips, const std::optional<QString>& selection, int limit)
{
    QList<RepoChip> visible = chips.mid(0, limit);
    const auto has = [](const QList<RepoChip>& list, const QString& repo) {
        return std::any_of(list.begin(), list.end(), [&](const RepoChip& c) { return c.repo == repo; });
    };
    if (selection && !visible.isEmpty() && !has(visible, *selection)) {
        for (const RepoChip& c : chips) {
            if (c.repo == *selection) {
                visible.last() = c;
                break;
            }
        }
    }
    // Collected after the swap, so the chip that lost its place is listed here and the selected
    // one is not.
    QList<RepoChip> overflow;
    for (const RepoChip& c : chips)
        if (!has(visible, c.repo))
            overflow.append(c);
    return {visible, overflow};
}

void RepoChips::setChips(const QList<RepoChip>& chips, const std::optional<QString>& selection)
{
    const QSet<QString> muted = m_ci.mutedRepos();
    const std::optional<QString> current = m_ci.currentRepo();
    // The muted set and the current repository are compared too, because the rows draw both and
    // they can change while the chips stay equal. The built flag lets the first call through even
    // when everything is empty.
    if (m_built && chips == m_chips && selection == m_selection && muted == m_muted && current == m_current)
        return;
    m_chips = chips;
    m_selection = selection;
    m_muted = muted;
    m_current = current;
    m_built = true;
    rebuild();
}

void RepoChips::toggle(const QString& repo)
{
    // Choosing the selected repository again clears the filter.
    m_select(m_selection == repo ? std::nullopt : std::optional(repo));
}

QList<MenuItem> RepoChips::menu(const RepoChip& chip) const
{
    const QString repo = chip.repo;
    // The entries run later and change the selection or the model, which this const method cannot
    // do through its own pointer. They hold a copy of the repository name, since the chip passed
    // in may be gone by then.
    auto* self = const_cast<RepoChips*>(this);
    return {
        MenuItem::action(m_selection == repo ? QStringLiteral("Show all repos") : QStringLiteral("Only ") + chip.name,
            [self, repo] { self->toggle(repo); }),
        MenuItem::action(QStringLiteral("Mute ") + chip.name, [self, repo] { self->m_ci.mute(repo); }),
    };
}

void RepoChips::rebuild()
{
    // Later: a click or a menu of a chip may be what changed them.
    for (const auto& [limit, row] : m_rows) {
        // Deletion waits for the event loop, so the old rows are hidden and taken out of the
        // layout now, or they would still take space beside the new ones.
        row->hide();
        layout()->removeWidget(row);
        row->deleteLater();
    }
    m_rows.clear();
    // Limits beyond the number of chips all give the row with every chip.
    const int most = qMax(1, int(qMin<qsizetype>(kMostChips, m_chips.size())));
    // Widest first: fit takes the first row that fits, and both size hints read the first entry as
    // the widest.
    for (int limit = most; limit >= 1; --limit) {
        QWidget* row = makeRow(limit);
        row->hide();
        layout()->addWidget(row);
        m_rows.append({limit, row});
    }
    // No row has the limit 0, so fit cannot take its early return and leave all the new rows
    // hidden.
    m_shown = 0;
    fit();
    updateGeometry();
}

QWidget* RepoChips::makeRow(int limit)
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("chips-%1").arg(limit));
    auto* h = Stack::h(row, 4);
    Stack::pad(h, 6, 0, 6, 0);
    const auto [visible, overflow] = split(m_chips, m_selection, limit);

    // The sum covers all chips, including those in the overflow, so "All" shows the same number in
    // each candidate row.
    int total = 0;
    for (const RepoChip& c : m_chips)
        total += c.count;
    h->addWidget(new ChipButton(
                     QStringLiteral("All"), total, !m_selection, false, false, [this] { m_select(std::nullopt); }, row),
        0, Qt::AlignVCenter);

    for (const RepoChip& chip : visible) {
        const bool current = m_current == chip.repo;
        const QString repo = chip.repo;
        auto* button = new ChipButton(
            chip.name, chip.count, m_selection == chip.repo, chip.hasTrouble, current, [this, repo] { toggle(repo); },
            row);
        button->setToolTip(current ? chip.repo + QStringLiteral(" · the project you're working in") : chip.repo);
        // The menu is built when asked for, so its first entry follows the selection of that
        // moment.
        RightClickMenu::attach(button, [this, chip] { return menu(chip); });
        h->addWidget(button, 0, Qt::AlignVCenter);
    }

    if (!overflow.isEmpty()) {
        // One troubled repository among the hidden ones is enough to turn the label red, so a
        // failure does not vanish with its chip.
        const bool trouble
            = std::any_of(overflow.begin(), overflow.end(), [](const RepoChip& c) { return c.hasTrouble; });
        auto* more = new PlainButton(row);
        more->setObjectName(QStringLiteral("overflow"));
        auto* label = Stack::h(more, 0);
        Stack::pad(label, 2, 2, 2, 2);
        label->addWidget(Text::label(QStringLiteral("+%1 more").arg(overflow.size()), 10, Fonts::Weight::semibold,
            trouble ? SystemColor::red() : SystemColor::secondary(), more));
        more->setToolTip(trouble ? QStringLiteral("More repos, some with failures") : QStringLiteral("More repos"));
        more->setAction([this] { openOverflowMenu(); });
        more->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        h->addWidget(more, 0, Qt::AlignVCenter);
    }

    if (!m_muted.isEmpty()) {
        auto* muted = new PlainButton(row);
        muted->setObjectName(QStringLiteral("muted"));
        auto* label = Stack::h(muted, 3);
        Stack::pad(label, 2, 2, 2, 2);
        label->addWidget(new SymbolView(QStringLiteral("speaker.slash"), 10, SystemColor::tertiary(),
                             Symbol::Weight::regular, muted),
            0, Qt::AlignVCenter);
        label->addWidget(Text::label(QStringLiteral("%1 muted").arg(m_muted.size()), 10, Fonts::Weight::medium,
                             SystemColor::tertiary(), muted),
            0, Qt::AlignVCenter);
        muted->setAction([this] { openMutedMenu(); });
        muted->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        h->addWidget(muted, 0, Qt::AlignVCenter);
    }
    h->addStretch(1);
    return row;
}

QWidget* RepoChips::shownRow() const
{
    for (const auto& [limit, row] : m_rows)
        if (limit == m_shown)
            return row;
    return nullptr;
}

void RepoChips::fit()
{
    if (m_rows.isEmpty())
        return;
    // The first candidate whose natural width fits; the narrowest when none does.
    int chosen = m_rows.last().first;
    for (const auto& [limit, row] : m_rows) {
        // Hidden rows are measured by their size hints, so no candidate has to be shown to be
        // tried.
        if (row->sizeHint().width() <= width()) {
            chosen = limit;
            break;
        }
    }
    // Most resizes keep the same row, and this avoids touching visibility for them.
    if (chosen == m_shown)
        return;
    m_shown = chosen;
    for (const auto& [limit, row] : m_rows)
        row->setVisible(limit == chosen);
}

void RepoChips::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit();
}

// Asks for the width of the fullest row, whichever is shown; using the shown one would keep the
// widget narrow after it had once shrunk.
QSize RepoChips::sizeHint() const
{
    if (m_rows.isEmpty())
        return QSize(0, 0);
    return m_rows.first().second->sizeHint();
}

QSize RepoChips::minimumSizeHint() const
{
    if (m_rows.isEmpty())
        return QSize(0, 0);
    // A minimum width of 0 lets the parent squeeze the chips until a narrower row is chosen, while
    // the height stays reserved.
    return QSize(0, m_rows.first().second->sizeHint().height());
}

// Lists the repositories the shown row leaves out. It returns null when no row is shown or when
// that row has no overflow button.
QMenu* RepoChips::openOverflowMenu()
{
    QWidget* row = shownRow();
    if (!row)
        return nullptr;
    auto* button = row->findChild<PlainButton*>(QStringLiteral("overflow"));
    if (!button)
        return nullptr;
    QList<MenuItem> items;
    // Splitting with the shown row's limit gives the same list that its "+N more" counted.
    for (const RepoChip& chip : split(m_chips, m_selection, m_shown).second) {
        const QString repo = chip.repo;
        items.append(MenuItem::action((chip.hasTrouble ? QStringLiteral("\u25cf ") : QString()) + chip.name
                + QStringLiteral("  ") + QString::number(chip.count),
            [this, repo] { m_select(repo); }));
    }
    QMenu* menu = RightClickMenu::build(items, button);
    // popup returns without waiting for a choice, so the caller receives the menu while it is
    // open.
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    return menu;
}

QMenu* RepoChips::openMutedMenu()
{
    QWidget* row = shownRow();
    if (!row || m_muted.isEmpty())
        return nullptr;
    auto* button = row->findChild<PlainButton*>(QStringLiteral("muted"));
    if (!button)
        return nullptr;
    QStringList repos = m_muted.values();
    // A QSet has no defined order, so sorting keeps the entries in the same places each time.
    std::sort(repos.begin(), repos.end());
    QList<MenuItem> items;
    for (const QString& repo : repos)
        items.append(MenuItem::action(QStringLiteral("Unmute ") + repo, [this, repo] { m_ci.unmute(repo); }));
    QMenu* menu = RightClickMenu::build(items, button);
    // The heading goes before the first entry, which exists because an empty muted set has already
    // returned.
    menu->insertSection(menu->actions().value(0), QStringLiteral("Muted: hidden and silent"));
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
    return menu;
}
