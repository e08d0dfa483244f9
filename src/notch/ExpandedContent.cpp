/*
 * Builds the open notch's tab row once and then keeps it in step with the controller through
 * refresh(). Clicks and keys only set the controller's tab; the view below changes when refresh()
 * next finds that tab different from the one shown. Keyboard focus treats the row as a single
 * stop, followed by the update capsule and the view's own controls.
 */
#include "notch/ExpandedContent.h"

#include "notch/IndicatorView.h"
#include "notch/TabButton.h"
#include "notch/UpdateButton.h"
#include "notch/UpdateNotice.h"
#include "ui/FocusOrder.h"
#include "ui/PipelineSpinner.h"
#include "ui/Stack.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <iterator>

using Tab = NotchPanelController::Tab;

namespace {

// The tabs as the row shows them, left to right.
constexpr Tab kTabOrder[] = {Tab::nowPlaying, Tab::agents, Tab::prs, Tab::ci, Tab::shelf};

// No tone gives no dot, which lets dot() go on to ask whether something is running.
std::optional<QColor> toneDot(std::optional<GitHubEvent::Tone> tone)
{
    if (!tone)
        return std::nullopt;
    return IndicatorView::toneColor(*tone);
}

} // namespace

ExpandedContent::ExpandedContent(NotchPanelController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* column = Stack::v(this, 0);
    m_row = new QWidget(this);
    column->addWidget(m_row);
    m_tabFrame = new QWidget(this);
    auto* frame = Stack::v(m_tabFrame, 0);
    Stack::pad(frame, 30, 10, 30, 18);
    column->addWidget(m_tabFrame, 1);
    // The row must exist before refresh(), which uses the housing, the capsule and its gap without
    // testing them for null.
    rebuildRow();
    refresh();
}

void ExpandedContent::keyPressEvent(QKeyEvent* event)
{
    // The tab bar's keys, from anywhere in the open notch that leaves them
    // (a text field keeps its arrows): Left and Right, Ctrl+Tab and Ctrl+Shift+Tab.
    const auto key = event->key();
    // Arrow keys can carry the keypad modifier on some platforms, which would make the comparison
    // with NoModifier fail.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    int by = 0;
    if (mods == Qt::NoModifier && (key == Qt::Key_Left || key == Qt::Key_Right))
        by = key == Qt::Key_Left ? -1 : 1;
    else if (key == Qt::Key_Tab && mods == Qt::ControlModifier)
        by = 1;
    else if ((key == Qt::Key_Backtab || key == Qt::Key_Tab) && mods == (Qt::ControlModifier | Qt::ShiftModifier))
        by = -1;
    if (by == 0) {
        // The base class leaves keys it does not handle to the parent widget.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    stepTab(by);
}

QList<QWidget*> ExpandedContent::focusStops() const
{
    QList<QWidget*> stops;
    if (TabButton* selected = m_buttons.value(m_controller.tab()); FocusOrder::isStop(selected))
        stops.append(selected);
    if (FocusOrder::isStop(m_update))
        stops.append(m_update);
    return stops + FocusOrder::stops(m_tabView);
}

bool ExpandedContent::focusNextPrevChild(bool next)
{
    // focusStops() lists only the selected tab's button, so focus on another tab's button is
    // treated as being there; otherwise the step would start from a widget that is not in the
    // list.
    QWidget* from = QApplication::focusWidget();
    // The tab row is one stop, however many tabs it holds.
    for (TabButton* button : std::as_const(m_buttons))
        if (from == button)
            from = m_buttons.value(m_controller.tab());
    if (FocusOrder::step(focusStops(), from, next))
        return true;
    // When the own order has no further step, Qt's normal focus chain takes over.
    return QWidget::focusNextPrevChild(next);
}

void ExpandedContent::focusSelectedTab()
{
    if (TabButton* button = m_buttons.value(m_controller.tab()))
        button->setFocus(Qt::TabFocusReason);
}

void ExpandedContent::stepTab(int by)
{
    constexpr int count = int(std::size(kTabOrder));
    const int at
        = int(std::find(std::begin(kTabOrder), std::end(kTabOrder), m_controller.tab()) - std::begin(kTabOrder));
    // In C++ the remainder of a negative number is negative, hence the added count: from place 0
    // with by = -1, -1 becomes 4, the last tab. From place 4 with by = 1, 5 becomes 0.
    m_controller.setTab(kTabOrder[((at + by) % count + count) % count]);
    // Comes after setTab(), because the button to focus is looked up by the controller's current
    // tab.
    focusSelectedTab();
}

void ExpandedContent::rebuildRow()
{
    auto* row = Stack::h(m_row, 0);
    Stack::pad(row, 24, 0, 24, 0);

    auto* left = new QWidget(m_row);
    auto* leftRow = Stack::h(left, 3);
    auto* right = new QWidget(m_row);
    auto* rightRow = Stack::h(right, 3);
    // Added first on the right and last on the left, the flexible space pushes both groups of tabs
    // away from the housing to the outer edges.
    Stack::addFlexible(rightRow);
    m_update = new UpdateButton(m_controller.updater(), right);
    m_updaterSeen = m_controller.updater();
    rightRow->addWidget(m_update, 0, Qt::AlignVCenter);
    // The capsule keeps 4 pt on its right: 1 pt here plus the stack's 3-pt spacing.
    m_updateGap = new QWidget(right);
    m_updateGap->setFixedWidth(1);
    rightRow->addWidget(m_updateGap);

    for (Tab tab : kTabOrder) {
        const bool onLeft = tab == Tab::nowPlaying || tab == Tab::agents;
        auto* button = new TabButton(NotchTabs::title(tab), onLeft ? left : right);
        // The button leaves its own look alone; refresh() sets the selection of all buttons
        // together.
        button->setAction([this, tab] { m_controller.setTab(tab); });
        (onLeft ? leftRow : rightRow)->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.insert(tab, button);
    }
    Stack::addFlexible(leftRow);

    m_housing = new QWidget(m_row);
    // Equal stretch on both sides keeps the housing block in the middle, whatever the number of
    // tabs in each.
    row->addWidget(left, 1);
    row->addWidget(m_housing, 0);
    row->addWidget(right, 1);
}

int ExpandedContent::badge(const NotchPanelController& controller, Tab tab)
{
    if (tab != Tab::agents)
        return 0;
    return controller.feed().marks().prompts;
}

// A tone wins over running work: with both present the dot has the tone's colour, and amber
// appears only when there is no tone.
std::optional<QColor> ExpandedContent::dot(const NotchPanelController& controller, Tab tab)
{
    const NotchTabMarks& marks = controller.feed().marks();
    if (tab == Tab::prs) {
        if (auto d = toneDot(marks.pullRequestsTone))
            return d;
        return marks.pullRequestChecksRunning ? std::optional<QColor>(PipelineSpinner::amber()) : std::nullopt;
    }
    if (tab == Tab::ci) {
        if (auto d = toneDot(marks.pushesTone))
            return d;
        return marks.myPushesRunning ? std::optional<QColor>(PipelineSpinner::amber()) : std::nullopt;
    }
    return std::nullopt;
}

QWidget* ExpandedContent::makeTabView(NotchPanelController& controller, Tab tab)
{
    if (QWidget* view = controller.makeTabView(tab))
        return view;
    // Created without a parent; the layout that refresh() adds it to gives it one.
    auto* placeholder = new QWidget;
    placeholder->setObjectName(QStringLiteral("tab-") + NotchTabs::title(tab));
    return placeholder;
}

void ExpandedContent::refresh()
{
    // The row is as high as the notch of the live display (185 × 32 assumed without one).
    const auto g = m_controller.geometry(m_controller.activeDisplay());
    const double notchWidth = g ? g->notch.width() : 185;
    const double notchHeight = g ? g->notch.height() : 32;
    m_row->setFixedHeight(qRound(notchHeight));
    m_housing->setFixedWidth(qRound(notchWidth + 16));

    const Tab current = m_controller.tab();
    for (auto it = m_buttons.constBegin(); it != m_buttons.constEnd(); ++it)
        it.value()->setState(it.key() == current, badge(m_controller, it.key()), dot(m_controller, it.key()));

    if (m_updaterSeen != m_controller.updater()) {
        // The updater is handed over once, after construction.
        auto* old = m_update;
        // The new capsule takes the old one's parent and place in the layout, so it stays between
        // the flexible space and the gap.
        m_update = new UpdateButton(m_controller.updater(), old->parentWidget());
        old->parentWidget()->layout()->replaceWidget(old, m_update);
        delete old;
        m_updaterSeen = m_controller.updater();
    }
    m_update->refresh();
    // isHidden() reads the capsule's own state. isVisible() would also be false while the notch
    // itself is not on screen, and the gap would be lost.
    m_updateGap->setVisible(!m_update->isHidden());

    // Empty at first, so the first refresh builds a view. Later refreshes on the same tab keep the
    // view, along with whatever state it holds.
    if (m_shownTab != current) {
        if (m_tabView) {
            m_tabView->hide();
            m_tabFrame->layout()->removeWidget(m_tabView);
            // Deletion waits for the event loop, since a refresh may be started by an event the
            // old view is still handling.
            m_tabView->deleteLater();
        }
        m_tabView = makeTabView(m_controller, current);
        m_tabFrame->layout()->addWidget(m_tabView);
        m_tabView->show();
        m_shownTab = current;
    }
}
