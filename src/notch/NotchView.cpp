#include "notch/NotchView.h"

#include "notch/AlertGlow.h"
#include "notch/CollapsedActivity.h"
#include "notch/ExpandedContent.h"
#include "platform/ReduceMotion.h"
#include "settings/Settings.h"
#include "ui/Animations.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

double lerp(double a, double b, double p)
{
    return a + (b - a) * p;
}

} // namespace

NotchView::NotchView(NotchPanelController& controller, std::optional<DisplayID> display, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_display(display)
    , m_spring(new QVariantAnimation(this))
{
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // Right clicks that no row takes: the application's own entries.
    RightClickMenu::attach(this, [this] { return NotchMenu::items(m_controller.menuActions()); });
    m_spring->setStartValue(0.0);
    m_spring->setEndValue(1.0);
    m_spring->setEasingCurve(QEasingCurve::Linear);
    connect(m_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // The animation runs linearly in time; the spring maps time to progress.
        const double t = v.toDouble() * m_spring->duration() / 1000.0;
        const double p = Spring::value(m_response, m_damping, t);
        ShapeState s;
        s.size = QSizeF(
            lerp(m_from.size.width(), m_target.size.width(), p), lerp(m_from.size.height(), m_target.size.height(), p));
        s.topRadius = lerp(m_from.topRadius, m_target.topRadius, p);
        s.bottomRadius = lerp(m_from.bottomRadius, m_target.bottomRadius, p);
        s.shadowOpacity = qBound(0.0, lerp(m_from.shadowOpacity, m_target.shadowOpacity, p), 1.0);
        s.offset = lerp(m_from.offset, m_target.offset, p);
        setCurrent(s);
    });
    connect(m_spring, &QVariantAnimation::finished, this, [this] { setCurrent(m_target); });

    m_collapsed = new CollapsedActivity(&controller.feed(), this);
    m_collapsedFade = new QGraphicsOpacityEffect(m_collapsed);
    m_collapsedFade->setOpacity(1.0);
    m_collapsedFade->setEnabled(false);
    m_collapsed->setGraphicsEffect(m_collapsedFade);
    m_collapsed->hide();

    // Everything the shape, the wings, the open content and the glow are drawn from.
    for (const auto signal : {&NotchPanelController::expandedChanged, &NotchPanelController::tabChanged,
             &NotchPanelController::detailSessionChanged, &NotchPanelController::prDetailChanged,
             &NotchPanelController::composingChanged, &NotchPanelController::dropTargetChanged,
             &NotchPanelController::activeDisplayChanged, &NotchPanelController::panelsChanged,
             &NotchPanelController::activityChanged, &NotchPanelController::marksChanged,
             &NotchPanelController::glowChanged})
        connect(&controller, signal, this, &NotchView::refresh);
    connect(&controller, &NotchPanelController::openedFromKeyboard, this, [this] {
        if (m_expanded && m_controller.isExpanded(m_display))
            m_expanded->focusSelectedTab();
    });
    refresh();
}

NotchView::ShapeState NotchView::targetFor(const NotchPanelController& c, std::optional<DisplayID> display)
{
    ShapeState s;
    if (c.isExpanded(display)) {
        s.size = c.expandedSize();
        s.topRadius = NotchShape::kOpenTopRadius;
        s.bottomRadius = NotchShape::kOpenBottomRadius;
        s.shadowOpacity = 0.45;
        s.offset = 0;
    } else {
        s.size = c.collapsedSize(display);
        s.topRadius = NotchShape::kClosedTopRadius;
        s.bottomRadius = NotchShape::kClosedBottomRadius;
        s.shadowOpacity = 0;
        s.offset = c.collapsedOffset(display);
    }
    return s;
}

std::optional<GitHubEvent> NotchView::glowAlert(const NotchPanelController& c, std::optional<DisplayID> display)
{
    if (c.isExpanded(display) || !c.settings().alertGlow())
        return std::nullopt;
    return c.feed().marks().alert;
}

bool NotchView::isAnimating() const
{
    return m_spring->state() == QAbstractAnimation::Running;
}

void NotchView::refresh()
{
    NotchPanelController& c = m_controller;
    const bool open = c.isExpanded(m_display);
    const NotchActivity activity = c.activity();
    const ShapeState target = targetFor(c, m_display);
    const auto g = c.geometry(m_display);
    const double notchWidth = g ? g->notch.width() : NotchGeometry::kAssumedNotchWidth;
    const double notchHeight = g ? g->notch.height() : NotchGeometry::kAssumedNotchHeight;

    // Nothing drawn yet (a new panel, or a display that had no geometry): no spring from nothing.
    if (!m_initialised || m_current.size.isEmpty()) {
        m_initialised = true;
        m_open = open;
        m_activity = activity;
        m_target = target;
        setCurrent(target);
    } else if (open != m_open) {
        m_open = open;
        // The state after the change picks the damping: bouncier opening, calmer closing.
        animateTo(target, 0.38, open ? 0.78 : 0.9);
    } else if (!(target == m_target)) {
        // A change of the activity (or of the tab's height) re-springs the wings.
        animateTo(target, open ? 0.38 : 0.45, open ? 0.78 : 0.85);
    }
    m_activity = activity;

    // Open content: built on first opening, kept for later openings.
    if (open) {
        if (!m_expanded) {
            m_expanded = new ExpandedContent(c, this);
            m_expandedFade = new QGraphicsOpacityEffect(m_expanded);
            m_expandedFade->setOpacity(0.0);
            m_expanded->setGraphicsEffect(m_expandedFade);
            m_expanded->hide();
        }
        m_expanded->refresh();
        if (m_expanded->isHidden()) {
            m_expanded->show();
            fade(m_expanded, m_expandedFade, true, 80, 200);
        } else if (m_expandedFade->property("fadingOut").toBool()) {
            // Opened again before the fade-out ended: it would hide the open content.
            fade(m_expanded, m_expandedFade, true, 0, 200);
        }
    } else if (m_expanded && !m_expanded->isHidden() && m_expandedFade->property("fadingOut").toBool() == false) {
        fade(m_expanded, m_expandedFade, false, 0, 80);
    }

    // Closed content: the wings while there is something to show.
    const bool wings = !open && activity.kind != NotchActivity::Kind::none;
    m_collapsed->setContent(activity, notchWidth, notchHeight);
    if (wings && m_collapsed->isHidden()) {
        m_collapsed->show();
        fade(m_collapsed, m_collapsedFade, true, 0, 200);
    } else if (wings && m_collapsedFade->property("fadingOut").toBool()) {
        fade(m_collapsed, m_collapsedFade, true, 0, 200);
    } else if (!wings && !m_collapsed->isHidden() && m_collapsedFade->property("fadingOut").toBool() == false) {
        fade(m_collapsed, m_collapsedFade, false, 0, 200);
    }

    // The alert glow, over the black shape and under the contents.
    if (const auto alert = glowAlert(c, m_display)) {
        if (!m_glow) {
            m_glow = new AlertGlow(*alert, this);
            m_glowFade = new QGraphicsOpacityEffect(m_glow);
            m_glowFade->setOpacity(0.0);
            m_glow->setGraphicsEffect(m_glowFade);
            m_glow->hide();
            m_glow->lower();
        }
        // Before it shows: a glow that must stay still never starts its pulse.
        m_glow->setReduceMotion(c.reduceMotion().isOn());
        const bool wasFadingOut = !m_glow->isHidden() && m_glowFade->property("fadingOut").toBool();
        m_glow->setAlert(*alert);
        if (m_glow->isHidden()) {
            m_glow->show();
            fade(m_glow, m_glowFade, true, 0, 200);
        } else if (wasFadingOut) {
            // Back before it was gone: a glow that comes on screen pulses.
            m_glow->restartPulse();
            fade(m_glow, m_glowFade, true, 0, 200);
        }
    } else if (m_glow && !m_glow->isHidden() && m_glowFade->property("fadingOut").toBool() == false) {
        fade(m_glow, m_glowFade, false, 0, 200);
    }
    placeContents();
}

void NotchView::finishAnimations()
{
    if (m_spring->state() == QAbstractAnimation::Running)
        m_spring->stop();
    setCurrent(m_target);
    for (QGraphicsOpacityEffect* effect : {m_expandedFade, m_collapsedFade, m_glowFade}) {
        if (!effect)
            continue;
        for (auto* anim : effect->findChildren<QAbstractAnimation*>())
            anim->setCurrentTime(anim->totalDuration());
    }
}

void NotchView::animateTo(const ShapeState& target, double response, double damping)
{
    m_from = m_current;
    m_target = target;
    m_response = response;
    m_damping = damping;
    m_spring->stop();
    m_spring->setDuration(int(Spring::settleTime(response, damping) * 1000));
    m_spring->start();
}

void NotchView::setCurrent(const ShapeState& state)
{
    m_current = state;
    placeContents();
    update();
    Q_EMIT outlineChanged(outline());
}

QRectF NotchView::shapeRectInView() const
{
    const QSizeF s = m_current.size;
    return QRectF((width() - s.width()) / 2 + m_current.offset, 0, s.width(), s.height());
}

QPainterPath NotchView::outline() const
{
    const QRectF r = shapeRectInView();
    if (r.width() <= 0 || r.height() <= 0)
        return {};
    return NotchShape {m_current.topRadius, m_current.bottomRadius}.path(r);
}

void NotchView::placeContents()
{
    // Contents keep their target size, centred on the drawn shape, clipped to it.
    const QRectF shape = shapeRectInView();
    const QPainterPath clip = outline();
    const auto place = [&](QWidget* w, const QSizeF& size) {
        if (!w || w->isHidden())
            return;
        const QRect frame(
            qRound(shape.center().x() - size.width() / 2), 0, qRound(size.width()), qRound(size.height()));
        if (w->geometry() != frame)
            w->setGeometry(frame);
        w->setMask(QRegion(clip.translated(-frame.topLeft()).toFillPolygon().toPolygon()));
    };
    // The glow follows the drawn shape, with room for its spread; no mask.
    if (m_glow && !m_glow->isHidden())
        m_glow->place(shape);
    place(m_expanded, m_controller.expandedSize());
    place(m_collapsed, m_controller.collapsedSize(m_display));
}

void NotchView::fade(QWidget* widget, QGraphicsOpacityEffect* effect, bool in, int delayMs, int durationMs)
{
    for (auto* old : effect->findChildren<QAbstractAnimation*>()) {
        old->stop();
        old->deleteLater();
    }
    effect->setProperty("fadingOut", !in);
    effect->setEnabled(true);
    auto* group = new QSequentialAnimationGroup(effect);
    if (delayMs > 0)
        group->addPause(delayMs);
    auto* anim = new QPropertyAnimation(effect, "opacity");
    anim->setDuration(durationMs);
    anim->setStartValue(effect->opacity());
    anim->setEndValue(in ? 1.0 : 0.0);
    anim->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    group->addAnimation(anim);
    connect(group, &QAbstractAnimation::finished, widget, [widget, effect, in] {
        effect->setProperty("fadingOut", false);
        // Fully shown, the content paints without the effect, so the effects of
        // views inside it (a card's entrance) never nest in this one.
        effect->setEnabled(!in);
        if (!in)
            widget->hide();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotchView::paintEvent(QPaintEvent* event)
{
    const QRectF shapeRect = shapeRectInView();
    if (shapeRect.width() <= 0 || shapeRect.height() <= 0)
        return;
    QPainter painter(this);
    // What turns inside the shape (a spinner in the closed notch) repaints
    // only its own square: black there, without rasterising the outline again.
    const NotchShape shape {m_current.topRadius, m_current.bottomRadius};
    const QRegion dirty = event->region();
    if (std::all_of(dirty.begin(), dirty.end(), [&](const QRect& d) { return shape.covers(shapeRect, QRectF(d)); })) {
        for (const QRect& d : dirty)
            painter.fillRect(d, Qt::black);
        return;
    }
    const QPainterPath path = shape.path(shapeRect);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_current.shadowOpacity > 0.01) {
        // A soft shadow below the open card: widening outlines fading out.
        const QPainterPath shadow = path.translated(0, 6);
        painter.save();
        // Only below the card's top: nothing spills over the flared corners into the menu bar.
        painter.setClipRect(QRectF(0, path.boundingRect().top() + 16, width(), height()));
        for (int k = 7; k >= 1; --k) {
            QColor c(0, 0, 0);
            c.setAlphaF(float(m_current.shadowOpacity * 0.12 * (8 - k) / 7.0));
            painter.setPen(QPen(c, 2.0 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shadow);
        }
        painter.restore();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(path);
}

void NotchView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeContents();
    Q_EMIT outlineChanged(outline());
}

QList<QUrl> NotchView::fileUrls(const QMimeData* mime)
{
    QList<QUrl> out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile())
            out << url;
    }
    return out;
}

void NotchView::dragEnterEvent(QDragEnterEvent* event)
{
    if (fileUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_controller.setDropTargeted(true);
}

void NotchView::dragMoveEvent(QDragMoveEvent* event)
{
    if (fileUrls(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void NotchView::dragLeaveEvent(QDragLeaveEvent* event)
{
    if (m_controller.isDropTargeted())
        m_controller.setDropTargeted(false);
    event->accept();
}

void NotchView::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = fileUrls(event->mimeData());
    event->acceptProposedAction();
    if (m_controller.isDropTargeted())
        m_controller.setDropTargeted(false);
    // The drop is accepted at once; the files reach the shelf on a later turn,
    // unless the controller is gone by then.
    NotchPanelController* controller = &m_controller;
    QMetaObject::invokeMethod(
        controller,
        [controller, urls] {
            controller->dropFiles(urls);
            controller->setTab(NotchPanelController::Tab::shelf);
        },
        Qt::QueuedConnection);
}
