#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

// System-symbol names as the views use them ("checkmark.circle.fill", ...),
// drawn from SVG icons. The name table in Symbol.cpp is the only place that
// knows which icon stands for which name.
namespace Symbol {

enum class Weight { regular, semibold, bold };

// Every name the table maps.
QStringList names();
// The resource path of a name's icon; empty for an unknown name.
QString resourcePath(const QString& name);
// Whether the icon of a name is present and readable.
bool isAvailable(const QString& name);
// Draws the symbol into `rect` (kept square, centred) in `color`. Unknown
// names draw nothing.
void paint(
    QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, Weight weight = Weight::regular);

} // namespace Symbol

// A symbol as a view: `size` points square, in a colour.
class SymbolView final : public QWidget
{
    Q_OBJECT
public:
    SymbolView(const QString& name, double size, const QColor& color, Symbol::Weight weight = Symbol::Weight::regular,
        QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    void setName(const QString& name);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    void setSymbolSize(double size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    double m_size;
    QColor m_color;
    Symbol::Weight m_weight;
};
