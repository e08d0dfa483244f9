/*
 * Lays out the closed notch as a left wing, a gap for the housing and a right wing, and fills the
 * wings from the current activity. setContent drives it: it sizes the parts, then either puts the
 * banner in the wings or brings their indicators up to date. The banner's widgets are built once
 * and lent to the wings' layouts, while indicator views last as long as their id stays listed. The
 * stored activity decides what a later call must redo.
 */
#include "notch/CollapsedActivity.h"

#include "notch/IndicatorView.h"
#include "notch/NotchFeed.h"
#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QImage>
#include <QTimer>

using EventKind = GitHubEvent::Kind;

CollapsedActivity::CollapsedActivity(const NotchFeed* feed, QWidget* parent)
    : QWidget(parent)
    , m_feed(feed)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* row = Stack::h(this, 0);
    Stack::pad(row, 6, 5, 6, 5);
    // In both wings the content keeps to the outer edge, 10 in from it, and the stretch takes up
    // the room towards the housing.
    for (Wing* wing : {&m_left, &m_right}) {
        wing->frame = new QWidget(this);
        auto* frameRow = Stack::h(wing->frame, 0);
        if (wing == &m_left)
            Stack::pad(frameRow, 10, 0, 0, 0);
        else
            Stack::pad(frameRow, 0, 0, 10, 0);
        wing->content = new QWidget(wing->frame);
        wing->row = Stack::h(wing->content, 8);
        if (wing == &m_left) {
            frameRow->addWidget(wing->content, 0, Qt::AlignVCenter);
            frameRow->addStretch(1);
        } else {
            frameRow->addStretch(1);
            frameRow->addWidget(wing->content, 0, Qt::AlignVCenter);
        }
    }
    // Left empty: it only holds the housing's width between the wings.
    m_housing = new QWidget(this);
    row->addWidget(m_left.frame);
    row->addWidget(m_housing);
    row->addWidget(m_right.frame);
    // The cover and the equalizer's motion.
    if (m_feed)
        connect(m_feed, &NotchFeed::musicChanged, this, &CollapsedActivity::refreshMusic);
    buildBanner();
    // Off the path that shows the first event: the next turn of the loop.
    QTimer::singleShot(0, this, &CollapsedActivity::prepareBanner);
}

void CollapsedActivity::buildBanner()
{
    Banner& b = m_banner;
    b.icons = new QWidget(this);
    auto* icons = Stack::h(b.icons, 6);
    b.symbol = new SymbolView(
        QStringLiteral("checkmark.circle.fill"), 14, SystemColor::green(), Symbol::Weight::semibold, b.icons);
    b.tool = new ToolBadge(AgentSession::Tool::claude, 16, b.icons);
    b.host = new HostMark(CodeHost::github, 14, Qt::white, b.icons);
    icons->addWidget(b.symbol);
    icons->addWidget(b.tool);
    icons->addWidget(b.host);

    b.lines = new QWidget(this);
    auto* lines = Stack::v(b.lines, 0);
    // Made without a parent; adding the texts to the layout below hands them to `b.lines`, which
    // then owns them.
    b.title = new Text;
    b.title->setFont(Fonts::system(11, Fonts::Weight::semibold));
    b.title->setColor(Qt::white);
    b.detail = new Text;
    b.detail->setFont(Fonts::system(10));
    b.detail->setColor(SystemColor::secondary());
    for (Text* t : {b.title, b.detail}) {
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lines->addWidget(t);
    }
    // No layout holds these parts yet, so without this they would appear in the widget's corner
    // when it is shown.
    b.icons->hide();
    b.lines->hide();
}

void CollapsedActivity::fillBanner(const NotchActivity& a)
{
    Banner& b = m_banner;
    // The kind alone is not enough, as the event is optional and is read below.
    const bool github = a.kind == NotchActivity::Kind::github && a.event;
    if (a.kind == NotchActivity::Kind::finished && a.session) {
        b.symbol->setName(QStringLiteral("checkmark.circle.fill"));
        b.symbol->setColor(SystemColor::green());
        b.tool->setTool(a.session->tool);
        b.title->setText(QStringLiteral("Done"));
        // A session without a title goes by its name.
        b.detail->setText(a.session->title.value_or(a.session->name));
    } else if (github) {
        b.symbol->setName(eventSymbol(a.event->kind));
        b.symbol->setColor(eventColor(a.event->kind));
        b.host->setHost(a.event->host);
        b.title->setText(eventTitle(*a.event));
        b.detail->setText(a.event->shortContext());
    }
    // The tool badge and the host mark share one place, so one of them shows at a time.
    b.tool->setVisible(!github);
    b.host->setVisible(github);
}

void CollapsedActivity::prepareBanner()
{
    // A banner came first: showing it prepares everything.
    if (m_activity.kind == NotchActivity::Kind::finished || m_activity.kind == NotchActivity::Kind::github)
        return;
    GitHubEvent sample;
    sample.kind = EventKind::checksFailed;
    sample.repo = QStringLiteral("owner/repository");
    sample.branch = QStringLiteral("main");
    sample.context = QStringLiteral("repository · main");
    // The sample can't leak into a real banner: fillBanner sets every part that it leaves visible.
    fillBanner(NotchActivity::github(sample));
    // Laid out and drawn as the screen would draw it, into an image thrown away.
    for (QWidget* part : {m_banner.icons, m_banner.lines}) {
        // Outside a layout nothing has given the part a size, and the image takes its size from
        // the part.
        part->adjustSize();
        // Sized in device pixels: a part of 100 × 20 at ratio 2 needs 200 × 40. Setting the same
        // ratio on the image keeps the drawing in widget coordinates.
        QImage image(part->size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio());
        image.fill(Qt::transparent);
        part->render(&image);
    }
}

QList<IndicatorView*> CollapsedActivity::leftIndicators() const
{
    return m_left.indicators;
}

QList<IndicatorView*> CollapsedActivity::rightIndicators() const
{
    return m_right.indicators;
}

QString CollapsedActivity::eventSymbol(EventKind kind)
{
    // Without a default branch the compiler can warn when a new kind has no symbol.
    switch (kind) {
    case EventKind::checksPassed:
    case EventKind::pushPassed:
        return QStringLiteral("checkmark.circle.fill");
    case EventKind::checksFailed:
    case EventKind::pushFailed:
        return QStringLiteral("xmark.circle.fill");
    case EventKind::approved:
        return QStringLiteral("hand.thumbsup.fill");
    case EventKind::changesRequested:
        return QStringLiteral("exclamationmark.bubble.fill");
    case EventKind::reviewed:
        return QStringLiteral("text.bubble.fill");
    case EventKind::reviewRequested:
        return QStringLiteral("eye.fill");
    case EventKind::conflicts:
        return QStringLiteral("arrow.triangle.merge");
    case EventKind::merged:
        return QStringLiteral("arrow.triangle.pull");
    case EventKind::closed:
        return QStringLiteral("xmark.octagon");
    }
    return {};
}

QColor CollapsedActivity::eventColor(EventKind kind)
{
    // Not the same choice as the glow's: a review request is orange here and blue in
    // AlertGlow::color.
    switch (kind) {
    case EventKind::checksPassed:
    case EventKind::approved:
    case EventKind::merged:
    case EventKind::pushPassed:
        return SystemColor::green();
    case EventKind::checksFailed:
    case EventKind::pushFailed:
        return SystemColor::red();
    case EventKind::changesRequested:
    case EventKind::reviewed:
    case EventKind::reviewRequested:
    case EventKind::conflicts:
        return SystemColor::orange();
    case EventKind::closed:
        return SystemColor::gray();
    }
    return SystemColor::gray();
}

QString CollapsedActivity::eventTitle(const GitHubEvent& event)
{
    // Where the headline would name who acted, a short title; the name is in the context line.
    switch (event.kind) {
    case EventKind::approved:
        return QStringLiteral("Approved");
    case EventKind::changesRequested:
        return QStringLiteral("Changes requested");
    case EventKind::reviewed:
        return QStringLiteral("New review");
    case EventKind::reviewRequested:
        return QStringLiteral("Review requested");
    case EventKind::merged:
        return QStringLiteral("Merged");
    default:
        return event.headline();
    }
}

void CollapsedActivity::setContent(const NotchActivity& activity, double notchWidth, double notchHeight)
{
    // Compared before the stored sizes are overwritten below.
    const bool sizeChanged = notchWidth != m_notchWidth || notchHeight != m_notchHeight;
    const bool first = !m_built;
    m_notchWidth = notchWidth;
    m_notchHeight = notchHeight;
    // The fixed widths come before any content, because showBanner reads the right frame's width
    // to limit its texts: a wing of 90 leaves them 80.
    const auto [lw, rw] = activity.wings(notchHeight);
    m_left.frame->setFixedWidth(qRound(lw));
    m_right.frame->setFixedWidth(qRound(rw));
    m_housing->setFixedWidth(qRound(notchWidth));
    setFixedHeight(qRound(notchHeight));
    // The first call goes on even if its activity equals the default one, or the wings would never
    // be filled.
    if (!first && !sizeChanged && activity == m_activity)
        return;
    m_built = true;
    // Only a change from status to status at the same size keeps the views. They are given the
    // notch height when created, so another size needs new ones, and a banner shares no content
    // with indicators.
    if (sizeChanged || activity.kind != NotchActivity::Kind::status || m_activity.kind != NotchActivity::Kind::status) {
        clearWing(m_left);
        clearWing(m_right);
    }
    // Stored after the test above, which still needs the previous kind.
    m_activity = activity;
    switch (activity.kind) {
    case NotchActivity::Kind::finished:
    case NotchActivity::Kind::github:
        showBanner(activity);
        break;
    case NotchActivity::Kind::status:
        showIndicators(m_left, activity.left, true);
        showIndicators(m_right, activity.right, false);
        break;
    case NotchActivity::Kind::none:
        break;
    }
}

void CollapsedActivity::clearWing(Wing& wing)
{
    // takeAt returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = wing.row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of sight at once; the banner's parts stay for the next banner.
            w->hide();
            if (w != m_banner.icons && w != m_banner.lines)
                w->deleteLater();
        }
        // The item is the caller's after takeAt, and deleting it leaves its widget alive, so the
        // widget is dealt with separately.
        delete item;
    }
    // The views are about to be deleted; kept in the list, they would be dangling pointers for
    // refreshMusic and the next showIndicators.
    wing.indicators.clear();
    // Undoes the tighter spacing a banner sets on the left wing.
    wing.row->setSpacing(8);
}

void CollapsedActivity::showBanner(const NotchActivity& a)
{
    m_left.row->setSpacing(6);
    const bool shown
        = (a.kind == NotchActivity::Kind::finished && a.session) || (a.kind == NotchActivity::Kind::github && a.event);
    // A banner without its session or event leaves both wings empty, since setContent has just
    // cleared them.
    if (!shown)
        return;
    fillBanner(a);
    // The texts may use the whole wing inside its 10-pt padding, then are cut at their end.
    m_banner.lines->setMaximumWidth(qMax(0, m_right.frame->maximumWidth() - 10));
    // Adding a part to a wing's layout also moves it under that wing's content widget, whichever
    // parent it had.
    m_left.row->addWidget(m_banner.icons);
    m_right.row->addWidget(m_banner.lines);
    // The parts were hidden explicitly, by buildBanner or clearWing, so joining a layout doesn't
    // bring them back.
    m_banner.icons->show();
    m_banner.lines->show();
}

void CollapsedActivity::showIndicators(Wing& wing, const QList<NotchIndicator>& list, bool outwardsIsLeft)
{
    // Views are matched by id, so an indicator that stays keeps its widget while its values
    // change.
    QHash<QString, IndicatorView*> existing;
    for (IndicatorView* view : wing.indicators)
        existing.insert(view->indicator().id(), view);
    QList<IndicatorView*> next;
    for (const NotchIndicator& indicator : list) {
        // take() also removes the match, so what remains in the map afterwards has no indicator
        // any more. It gives null for an unknown id.
        IndicatorView* view = existing.take(indicator.id());
        if (view)
            view->setIndicator(indicator);
        else
            view = new IndicatorView(indicator, m_notchHeight, m_feed);
        next << view;
    }
    for (IndicatorView* gone : std::as_const(existing)) {
        // Deletion waits for the event loop, so the view is hidden at once.
        gone->hide();
        gone->deleteLater();
    }
    // Drops just the layout items; the kept views survive and are added again in the new order.
    while (QLayoutItem* item = wing.row->takeAt(0))
        delete item;
    // The first entry stands nearest the housing: on the left wing that is the rightmost.
    for (int k = 0; k < next.size(); ++k) {
        // For a, b, c the left wing is filled c, b, a and the right wing a, b, c, so a is next to
        // the housing on both sides.
        IndicatorView* view = outwardsIsLeft ? next[next.size() - 1 - k] : next[k];
        wing.row->addWidget(view, 0, Qt::AlignVCenter);
        view->show();
    }
    // Kept in the activity's order, not the order on screen, so the first entry is the one nearest
    // the housing in either wing.
    wing.indicators = next;
}

void CollapsedActivity::refreshMusic()
{
    // While a banner is up both lists are empty and nothing is refreshed.
    for (IndicatorView* view : m_left.indicators + m_right.indicators)
        view->refreshMusic();
}
