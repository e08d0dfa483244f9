/*
 * Draws the notch's outline with a layered glow and animates its brightness. One animation
 * supplies the elapsed milliseconds, which become a phase, then a stored level, and at paint time
 * colours and widths. Showing the widget starts the pulse; hiding it, reaching the end or asking
 * for less motion returns it to dim. Nothing is drawn until a non-empty shape has been placed.
 */
#include "notch/AlertGlow.h"

#include "notch/NotchShape.h"
#include "ui/Palette.h"

#include <QEasingCurve>
#include <QHideEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QShowEvent>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr double kRise = 0.35;
constexpr double kHold = 0.45;
constexpr double kFall = 0.5;

double lerp(double a, double b, double p)
{
    return a + (b - a) * p;
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return c;
}

} // namespace

AlertGlow::AlertGlow(const GitHubEvent& alert, QWidget* parent)
    : QWidget(parent)
    , m_alert(alert)
    , m_pulse(new QVariantAnimation(this))
{
    // The widget reaches past the notch's shape, so clicks have to pass through to what lies
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    m_pulse->setStartValue(0);
    // End value and duration are the same number, 3 × 1.05 × 1000 = 3150, so with linear easing
    // the animated value is the elapsed time in milliseconds.
    m_pulse->setEndValue(int(std::lround(kPulses * kPulseSeconds * 1000)));
    m_pulse->setDuration(m_pulse->endValue().toInt());
    m_pulse->setEasingCurve(QEasingCurve::Linear);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& v) { apply(phaseAt(v.toInt() / 1000.0)); });
    connect(m_pulse, &QVariantAnimation::finished, this, [this] { apply({}); });
}

void AlertGlow::setAlert(const GitHubEvent& alert)
{
    // Compared before the member is overwritten; events are told apart by id, so changed details
    // under the same id only repaint.
    const bool other = alert.id != m_alert.id;
    m_alert = alert;
    if (other)
        restartPulse();
    else
        update();
}

void AlertGlow::restartPulse()
{
    // Stopping midway doesn't emit finished(), so the level is reset by hand.
    m_pulse->stop();
    apply({});
    if (m_reduceMotion || !isVisible())
        return;
    m_pulse->start();
}

void AlertGlow::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    // Turning this off starts nothing by itself; the next pulse comes with a new event, a show or
    // an explicit restart.
    m_reduceMotion = on;
    if (on) {
        m_pulse->stop();
        apply({});
    }
}

bool AlertGlow::isPulsing() const
{
    return m_pulse->state() == QAbstractAnimation::Running;
}

void AlertGlow::setPulseTime(int ms)
{
    if (isPulsing())
        m_pulse->setCurrentTime(ms);
}

int AlertGlow::pulseTime() const
{
    return m_pulse->currentTime();
}

void AlertGlow::place(const QRectF& shapeInParent)
{
    // Rounded outward to whole pixels. A shape from x = 100.5 to 300.5 widens to 88.5 and 312.5,
    // so the frame spans 88 to 313 and the shape keeps its fraction inside it, starting at 12.5.
    const QRect frame = shapeInParent.adjusted(-kMargin, 0, kMargin, kMargin).toAlignedRect();
    const QRectF shape = shapeInParent.translated(-frame.topLeft());
    if (geometry() != frame)
        setGeometry(frame);
    if (shape != m_shape) {
        m_shape = shape;
        update();
    }
}

QColor AlertGlow::color(GitHubEvent::Kind kind)
{
    switch (kind) {
    case GitHubEvent::Kind::checksFailed:
    case GitHubEvent::Kind::pushFailed:
        return SystemColor::red();
    case GitHubEvent::Kind::reviewRequested:
        return SystemColor::blue();
    default:
        return SystemColor::orange();
    }
}

AlertGlow::Look AlertGlow::look(const QColor& c, double level)
{
    // Halfway, at 0.5, the outline has opacity 0.85 and width 1.75, the glow opacity 0.7 and
    // radius 7.
    const double p = qBound(0.0, level, 1.0);
    Look out;
    out.outline = withOpacity(c, lerp(0.7, 1.0, p));
    out.width = lerp(1.5, 2.0, p);
    out.glow = withOpacity(c, lerp(0.5, 0.9, p));
    out.radius = lerp(5.0, 9.0, p);
    return out;
}

AlertGlow::Phase AlertGlow::phaseAt(double seconds)
{
    if (seconds < 0 || seconds >= kPulses * kPulseSeconds)
        return {};
    // Time within the current pulse. At 1.2 s it is 0.15 s, on the rise: bright, level about 0.67.
    // At 1.75 s it is 0.70 s, halfway through the fall: not bright, level 0.75.
    const double u = std::fmod(seconds, kPulseSeconds);
    if (u < kHold) {
        static const QEasingCurve easeOut(QEasingCurve::OutQuad);
        return {true, u < kRise ? easeOut.valueForProgress(u / kRise) : 1.0};
    }
    static const QEasingCurve easeIn(QEasingCurve::InQuad);
    const double d = u - kHold;
    return {false, d < kFall ? 1.0 - easeIn.valueForProgress(d / kFall) : 0.0};
}

void AlertGlow::apply(const Phase& phase)
{
    // The level is exactly 1 while held and 0 while dark, so ticks in those stretches cost no
    // repaint.
    if (phase.bright == m_bright && phase.level == m_level)
        return;
    m_bright = phase.bright;
    m_level = phase.level;
    update();
}

void AlertGlow::paintEvent(QPaintEvent*)
{
    const QRectF shape = m_shape;
    if (shape.width() <= 0 || shape.height() <= 0)
        return;
    const QPainterPath path = NotchShape {NotchShape::kClosedTopRadius, NotchShape::kClosedBottomRadius}.path(shape);
    const Look l = look(color(m_alert.kind), m_level);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    // The glow: widening strokes, fainter outward, that add up to the glow's
    // colour near the outline and fade out at its radius.
    constexpr int kLayers = 6;
    // Widest stroke first. At the dim level (radius 5, width 1.5) the outermost pen is 11.5 wide
    // and keeps 1/7 of the fade, the innermost is about 3.2 wide and keeps 6/7.
    for (int k = kLayers; k >= 1; --k) {
        const double reach = l.radius * k / kLayers;
        const double fade = 1.0 - double(k) / (kLayers + 1);
        painter.setPen(QPen(withOpacity(l.glow, l.glow.alphaF() * fade * 0.35), l.width + 2 * reach, Qt::SolidLine,
            Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }

    QPen pen(l.outline, l.width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawPath(path);
}

void AlertGlow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The widget already counts as visible here, so the check in restartPulse lets the pulse
    // start.
    restartPulse();
}

void AlertGlow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Gone from the screen: the pulse is over; it runs again when the glow comes back.
    m_pulse->stop();
    apply({});
}
