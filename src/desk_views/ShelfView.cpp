/*
 * Shows the shelf's files as a strip of widgets, or an invitation to drop files when there are
 * none. The view follows the shelf's itemsChanged signal: refresh() compares the shelf's ids with
 * those last built, and rebuild() replaces the whole content widget when they differ. A tile sends
 * opening and its menu through the view, while removing and clearing go straight to the shelf, so
 * the strip changes only through that refresh. The drop highlight is separate state, painted
 * behind the content, and it reaches the content only while the shelf is empty.
 */
#include "desk_views/ShelfView.h"

#include "platform/Workspace.h"
#include "ui/FileDragOut.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/HoverRegistry.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/RightClickMenu.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace {

// One parked file: its icon and name, the remove badge while hovered, a double
// click to open it and a drag that carries it out.
class ShelfItemView final : public QWidget
{
public:
    ShelfItemView(const Shelf::Item& item, Shelf& shelf, ShelfView& view, QWidget* parent)
        : QWidget(parent)
        , m_item(item)
        , m_shelf(&shelf)
        , m_view(view)
    {
        const QString path = item.url.toLocalFile();
        setObjectName(QStringLiteral("item:") + QFileInfo(path).fileName());
        setToolTip(path);
        auto* column = Stack::v(this, 4);
        Stack::pad(column, 6, 6, 6, 6);
        auto* icon = new QWidget(this);
        icon->setFixedSize(52, 52);
        // Rendered once here, then used both for painting the tile and as the picture of a drag.
        m_icon = QFileIconProvider().icon(QFileInfo(path)).pixmap(52, 52);
        // The icon is a bare QWidget with no class of its own; eventFilter() below paints it.
        icon->installEventFilter(this);
        m_iconView = icon;
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto* name = new Text(QFileInfo(path).fileName(), this);
        name->setFont(Fonts::system(10, Fonts::Weight::medium));
        name->setLineLimit(2);
        name->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Eliding in the middle keeps both the start of the name and its extension readable.
        name->setElideMode(Qt::ElideMiddle);
        name->setFixedWidth(76);
        column->addWidget(name, 0, Qt::AlignHCenter);

        // The badge is not put in the column: resizeEvent() places it in the corner, over the
        // other children.
        m_badge = new PlainButton(this);
        m_badge->setObjectName(QStringLiteral("remove"));
        m_badge->setFixedSize(17, 17);
        Stack::h(m_badge, 0)
            ->addWidget(
                new SymbolView(QStringLiteral("xmark.circle.fill"), 15, Qt::white, Symbol::Weight::regular, m_badge));
        // The shelf pointer and a copy of the item are captured, so the action does not reach back
        // into this widget's members.
        m_badge->setAction([shelf = m_shelf, item] { shelf->remove(item); });
        m_badge->setVisible(false);
        trackHover(this, [this](bool on) { setHovering(on); });
        // The view may be captured by reference because this widget is a descendant of it and is
        // destroyed no later than the view's children are.
        RightClickMenu::attach(this, [&view, item] { return view.menu(item); });
    }

    // Reached both from trackHover and from the enter and leave events, so it has to be harmless
    // when called twice with the same value.
    void setHovering(bool on)
    {
        m_hovering = on;
        m_badge->setVisible(on);
        m_badge->raise();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_badge->move(width() - m_badge->width() + 2, -2 + 2); }
    void paintEvent(QPaintEvent*) override
    {
        if (!m_hovering)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColor::white(0.10));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    // Returning true for the icon's paint event stops QWidget's own handling of it. Drawing into
    // the full rectangle stretches a pixmap that came out smaller than 52 by 52.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_iconView && event->type() == QEvent::Paint) {
            QPainter p(m_iconView);
            p.drawPixmap(m_iconView->rect(), m_icon);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void enterEvent(QEnterEvent*) override { setHovering(true); }
    void leaveEvent(QEvent*) override { setHovering(false); }
    void mouseDoubleClickEvent(QMouseEvent*) override { m_view.open(m_item); }
    // The base handler is not called, as it would ignore the press and pass it on to the parent.
    // The press has to reach m_drag before the moves that follow it.
    void mousePressEvent(QMouseEvent* event) override { m_drag.pressed(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        m_drag.moved(this, event, m_item.url, [this] { return m_icon; });
    }

private:
    // A copy, so the tile keeps its url even after the shelf has dropped the entry.
    Shelf::Item m_item;
    Shelf* m_shelf;
    ShelfView& m_view;
    QWidget* m_iconView = nullptr;
    QPixmap m_icon;
    PlainButton* m_badge = nullptr;
    bool m_hovering = false;
    FileDragOut m_drag;
};

// The help text serves as both tooltip and object name, so changing the wording also changes the
// name the button is found by.
PlainButton* shelfSmallAction(const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent)
{
    auto* button = new PlainButton(parent);
    button->setObjectName(help);
    button->setToolTip(help);
    button->setShape(Fill::Shape::circle);
    button->setHoverFill(SystemColor::white(0.10), SystemColor::white(0.16));
    button->setFixedSize(30, 30);
    Stack::h(button, 0)->addWidget(
        new SymbolView(symbol, 12, Qt::white, Symbol::Weight::semibold, button), 0, Qt::AlignCenter);
    button->setAction(std::move(action));
    return button;
}

} // namespace

ShelfView::ShelfView(Shelf& shelf, Workspace& workspace, bool targeted, QWidget* parent)
    : QWidget(parent)
    , m_shelf(shelf)
    , m_workspace(workspace)
    , m_targeted(targeted)
{
    setObjectName(QStringLiteral("tab-Shelf"));
    // rebuild() adds to layout(), so the layout must exist before the first call.
    Stack::v(this, 0);
    m_refresh.follow(&m_shelf, &Shelf::itemsChanged);
    rebuild();
}

// Targeted wins over empty: an empty shelf under a drag gets 0.70, not 0.25. A filled shelf
// without a drag gets 0, which paintEvent() takes as nothing to draw.
double ShelfView::frameOpacity(bool targeted, bool empty)
{
    return targeted ? 0.70 : empty ? 0.25 : 0.0;
}

double ShelfView::fillOpacity(bool targeted)
{
    return targeted ? 0.08 : 0.0;
}

void ShelfView::setTargeted(bool targeted)
{
    if (targeted == m_targeted)
        return;
    m_targeted = targeted;
    // With files present, nothing in the content depends on m_targeted, so a repaint is enough and
    // the strip keeps its scroll position.
    if (m_shelf.items().isEmpty())
        rebuild(); // the empty state's symbol and text follow
    update();
}

void ShelfView::open(const Shelf::Item& item)
{
    m_workspace.openFile(item.url.toLocalFile());
}

QList<MenuItem> ShelfView::menu(const Shelf::Item& item)
{
    // Only the path is captured for opening and revealing. Reveal is handed the containing folder:
    // for /a/b.txt it gets /a.
    const QString path = item.url.toLocalFile();
    Shelf* shelf = &m_shelf;
    return {
        // The workspace and the shelf outlive the view; the menu may outlive it.
        MenuItem::action(QStringLiteral("Open"), [workspace = &m_workspace, path] { workspace->openFile(path); }),
        MenuItem::action(QStringLiteral("Show in file manager"),
            [workspace = &m_workspace, path] { workspace->reveal(QFileInfo(path).absolutePath()); }),
        MenuItem::divider(),
        MenuItem::destructiveAction(QStringLiteral("Remove from Shelf"), [shelf, item] { shelf->remove(item); }),
    };
}

void ShelfView::refresh()
{
    QList<QUuid> ids;
    for (const auto& item : m_shelf.items())
        ids << item.id;
    // The lists are compared in order, so a reordering rebuilds as well as an addition or removal.
    // A change that leaves the ids as they were does not.
    if (ids != m_shown || !m_content)
        rebuild();
    update();
}

void ShelfView::rebuild()
{
    // deleteLater() keeps the old widgets alive until control is back in the event loop, so a
    // handler still running in one of them can finish. Until then they must be hidden and out of
    // the layout, or they would show beside the new content.
    if (m_content) {
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    // Must match what is built below, since refresh() decides from it whether to build again.
    m_shown.clear();
    for (const auto& item : m_shelf.items())
        m_shown << item.id;
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    if (m_shelf.items().isEmpty()) {
        m_content->setObjectName(QStringLiteral("emptyShelf"));
        auto* column = Stack::v(m_content, 6);
        column->addStretch(1);
        column->addWidget(new SymbolView(m_targeted ? QStringLiteral("tray.and.arrow.down.fill")
                                                    : QStringLiteral("tray.and.arrow.down"),
                              24, SystemColor::secondary(), Symbol::Weight::regular, m_content),
            0, Qt::AlignHCenter);
        auto* text = new Text(m_targeted ? QStringLiteral("Drop to keep it here")
                                         : QStringLiteral("Drag files onto the notch to park them"),
            m_content);
        text->setFont(Fonts::system(12, Fonts::Weight::medium));
        text->setColor(SystemColor::secondary());
        text->setFixedToNaturalSize(true);
        column->addWidget(text, 0, Qt::AlignHCenter);
        column->addStretch(1);
        // A child created after its parent became visible stays hidden until it is shown
        // explicitly.
        m_content->show();
        return;
    }
    m_content->setObjectName(QStringLiteral("items"));
    auto* row = Stack::h(m_content, 12);
    auto* scroll = Stack::scrollArea(m_content);
    // Created without a parent because setWidget() below takes ownership of it.
    auto* body = new QWidget;
    auto* strip = Stack::h(body, 6);
    Stack::pad(strip, 6, 0, 6, 0);
    for (const auto& item : m_shelf.items())
        strip->addWidget(new ShelfItemView(item, m_shelf, *this, body), 0, Qt::AlignVCenter);
    // Takes up the spare width, so a few files stay together at the start of the strip.
    strip->addStretch(1);
    scroll->setWidget(body);
    row->addWidget(scroll, 1);
    // No parent here: addLayout() below hands the column to the row. The two stretches centre the
    // button vertically.
    auto* actions = Stack::v(nullptr, 8);
    actions->addStretch(1);
    actions->addWidget(shelfSmallAction(
        QStringLiteral("trash"), QStringLiteral("Clear shelf"), [shelf = &m_shelf] { shelf->clear(); }, m_content));
    actions->addStretch(1);
    row->addLayout(actions);
    m_content->show();
}

void ShelfView::paintEvent(QPaintEvent*)
{
    const double frame = frameOpacity(m_targeted, m_shelf.items().isEmpty());
    const double fill = fillOpacity(m_targeted);
    if (frame <= 0 && fill <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 1.5 pen width, so the stroke is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    if (fill > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColor::white(fill));
        p.drawRoundedRect(r, 14, 14);
    }
    if (frame > 0) {
        QPen pen(SystemColor::white(frame), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dashes in pen widths: 6 / 1.5 = 4 widths gives 6 pixel dashes, and 5 / 1.5
        // gives 5 pixel gaps.
        pen.setDashPattern({6 / 1.5, 5 / 1.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 14, 14);
    }
}
