#include "notch/CollapsedActivity.h"

#include "desk/NowPlaying.h"
#include "notch/IndicatorView.h"
#include "ui/Fonts.h"
#include "ui/HostMark.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

using EventKind = GitHubEvent::Kind;

CollapsedActivity::CollapsedActivity(NowPlaying* nowPlaying, QWidget* parent)
    : QWidget(parent)
    , m_nowPlaying(nowPlaying)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* row = Stack::h(this, 0);
    Stack::pad(row, 6, 5, 6, 5);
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
    m_housing = new QWidget(this);
    row->addWidget(m_left.frame);
    row->addWidget(m_housing);
    row->addWidget(m_right.frame);
    if (m_nowPlaying) {
        // The cover and the equalizer's motion.
        connect(m_nowPlaying, &NowPlaying::trackChanged, this, &CollapsedActivity::refreshMusic);
        connect(m_nowPlaying, &NowPlaying::playbackChanged, this, &CollapsedActivity::refreshMusic);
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
    const bool sizeChanged = notchWidth != m_notchWidth || notchHeight != m_notchHeight;
    const bool first = !m_built;
    m_notchWidth = notchWidth;
    m_notchHeight = notchHeight;
    const auto [lw, rw] = activity.wings(notchHeight);
    m_left.frame->setFixedWidth(qRound(lw));
    m_right.frame->setFixedWidth(qRound(rw));
    m_housing->setFixedWidth(qRound(notchWidth));
    setFixedHeight(qRound(notchHeight));
    if (!first && !sizeChanged && activity == m_activity)
        return;
    m_built = true;
    if (sizeChanged || activity.kind != NotchActivity::Kind::status || m_activity.kind != NotchActivity::Kind::status) {
        clearWing(m_left);
        clearWing(m_right);
    }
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
    while (QLayoutItem* item = wing.row->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    wing.indicators.clear();
    wing.row->setSpacing(8);
}

void CollapsedActivity::showBanner(const NotchActivity& a)
{
    const auto secondLine = [](const QString& text) {
        auto* t = new Text(text);
        t->setFont(Fonts::system(10));
        t->setColor(SystemColor::secondary());
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return t;
    };
    const auto firstLine = [](const QString& text) {
        auto* t = new Text(text);
        t->setFont(Fonts::system(11, Fonts::Weight::semibold));
        t->setColor(Qt::white);
        t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return t;
    };
    m_left.row->setSpacing(6);
    auto* column = new QWidget;
    auto* v = Stack::v(column, 0);
    if (a.kind == NotchActivity::Kind::finished && a.session) {
        m_left.row->addWidget(new SymbolView(
            QStringLiteral("checkmark.circle.fill"), 14, SystemColor::green(), Symbol::Weight::semibold));
        m_left.row->addWidget(new ToolBadge(a.session->tool, 16));
        v->addWidget(firstLine(QStringLiteral("Done")));
        v->addWidget(secondLine(a.session->title.value_or(a.session->name)));
    } else if (a.kind == NotchActivity::Kind::github && a.event) {
        m_left.row->addWidget(
            new SymbolView(eventSymbol(a.event->kind), 14, eventColor(a.event->kind), Symbol::Weight::semibold));
        m_left.row->addWidget(new HostMark(a.event->host, 14, Qt::white));
        v->addWidget(firstLine(eventTitle(*a.event)));
        v->addWidget(secondLine(a.event->shortContext()));
    }
    // The texts may use the whole wing inside its 10-pt padding, then are cut at their end.
    column->setMaximumWidth(qMax(0, m_right.frame->maximumWidth() - 10));
    m_right.row->addWidget(column);
}

void CollapsedActivity::showIndicators(Wing& wing, const QList<NotchIndicator>& list, bool outwardsIsLeft)
{
    QHash<QString, IndicatorView*> existing;
    for (IndicatorView* view : wing.indicators)
        existing.insert(view->indicator().id(), view);
    QList<IndicatorView*> next;
    for (const NotchIndicator& indicator : list) {
        IndicatorView* view = existing.take(indicator.id());
        if (view)
            view->setIndicator(indicator);
        else
            view = new IndicatorView(indicator, m_notchHeight, m_nowPlaying);
        next << view;
    }
    for (IndicatorView* gone : std::as_const(existing))
        gone->deleteLater();
    while (QLayoutItem* item = wing.row->takeAt(0))
        delete item;
    // The first entry stands nearest the housing: on the left wing that is the rightmost.
    for (int k = 0; k < next.size(); ++k) {
        IndicatorView* view = outwardsIsLeft ? next[next.size() - 1 - k] : next[k];
        wing.row->addWidget(view, 0, Qt::AlignVCenter);
        view->show();
    }
    wing.indicators = next;
}

void CollapsedActivity::refreshMusic()
{
    for (IndicatorView* view : m_left.indicators + m_right.indicators)
        view->refreshMusic();
}
