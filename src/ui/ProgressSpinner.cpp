#include "ui/ProgressSpinner.h"

#include "ui/Animations.h"
#include "ui/Palette.h"

#include <QDateTime>
#include <QPainter>

ProgressSpinner::ProgressSpinner(double size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_timeline(new Timeline(this, 50))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize ProgressSpinner::sizeHint() const
{
    return QSize(qRound(m_size), qRound(m_size));
}

void ProgressSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = qMin(width(), height()) - 2;
    const QRectF r((width() - side) / 2, (height() - side) / 2, side, side);
    const double t = double(QDateTime::currentMSecsSinceEpoch() % 1000) / 1000.0;
    p.setPen(QPen(SystemColor::white(0.15), 1.5));
    p.drawEllipse(r);
    p.setPen(QPen(SystemColor::secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, int(-t * 360 * 16), 100 * 16);
}
