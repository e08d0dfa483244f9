/*
 * Turns a symbol name into a coloured icon painted from SVG. The name is looked up in a table to
 * get a resource path, the file's bytes are read and cached, and the colour and stroke weight are
 * written into a copy of the SVG text, which is parsed into a renderer that is cached as well.
 * Both caches last as long as the process and have no lock, so calls have to stay on one thread.
 * SymbolView stores a name, size, colour and weight and passes them to the same paint function on
 * every repaint.
 */
#include "ui/Symbol.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

// Stays at global scope because Q_INIT_RESOURCE declares a function and cannot be used inside a
// namespace. The static initialiser makes the registration run once, however often this is called.
static void initSymbolResources()
{
    // The icons are compiled into the static core library; make sure they are registered.
    static const bool done = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// One row of the table. `file` has neither directory nor extension; resourcePath() adds both.
// Several names may share a file, as "tray.and.arrow.down" and its ".fill" form do.
struct Entry
{
    const char* name;
    const char* file;
};

// System-symbol name -> icon file under :/symbols/.
constexpr Entry kTable[] = {
    {"checkmark.circle.fill", "filled-circle-check"},
    {"xmark.circle.fill", "filled-circle-x"},
    {"hand.thumbsup.fill", "filled-thumb-up"},
    {"exclamationmark.bubble.fill", "filled-message-report"},
    {"text.bubble.fill", "filled-message"},
    {"eye.fill", "filled-eye"},
    {"arrow.triangle.merge", "outline-git-merge"},
    {"arrow.triangle.pull", "outline-git-pull-request"},
    {"xmark.octagon", "xmark-octagon"},
    {"exclamationmark.triangle.fill", "filled-alert-triangle"},
    {"hand.raised.fill", "outline-hand-stop"},
    {"arrowshape.turn.up.left.fill", "outline-arrow-back-up"},
    {"asterisk", "outline-asterisk"},
    {"chevron.left.forwardslash.chevron.right", "outline-code"},
    {"arrow.up.circle.fill", "filled-circle-arrow-up"},
    {"music.note", "outline-music"},
    {"github.mark", "filled-brand-github"},
    {"sparkles", "filled-sparkles"},
    {"wrench.and.screwdriver", "outline-tools"},
    {"plus", "outline-plus"},
    {"chevron.left", "outline-chevron-left"},
    {"folder", "outline-folder"},
    {"apple.terminal", "outline-terminal-2"},
    {"terminal", "outline-terminal"},
    {"circle", "outline-circle"},
    {"largecircle.fill.circle", "filled-circle-dot"},
    {"square", "outline-square"},
    {"checkmark.square.fill", "filled-square-check"},
    {"pencil", "outline-pencil"},
    {"doc.text", "outline-file-text"},
    {"magnifyingglass", "outline-search"},
    {"globe", "outline-world"},
    {"person.2", "outline-users"},
    {"gearshape", "outline-settings"},
    {"arrow.up.right", "outline-arrow-up-right"},
    {"eye.slash", "outline-eye-off"},
    {"stop.circle.fill", "outline-circle-square"},
    {"rectangle.topthird.inset.filled", "filled-layout-navbar"},
    {"display.2", "outline-devices-pc"},
    {"textformat", "outline-typography"},
    {"keyboard", "outline-keyboard"},
    {"bell.badge", "outline-bell-ringing"},
    {"camera.viewfinder", "outline-capture"},
    {"bolt", "outline-bolt"},
    {"checkmark.seal", "outline-rosette-discount-check"},
    {"light.max", "outline-bulb"},
    {"person.crop.circle.badge.checkmark", "outline-user-check"},
    {"power", "outline-power"},
    {"checkmark", "outline-check"},
    {"circle.dashed", "outline-circle-dashed"},
    {"minus.circle.fill", "circle-minus-filled"},
    {"arrow.uturn.left", "outline-arrow-back-up"},
    {"wand.and.stars", "outline-wand"},
    {"doc.on.clipboard", "outline-clipboard-copy"},
    {"clock", "outline-clock"},
    {"clock.fill", "filled-clock"},
    {"speaker.slash", "outline-volume-off"},
    {"folder.fill", "filled-folder"},
    {"doc.on.doc", "outline-copy"},
    {"chevron.right", "outline-chevron-right"},
    {"chevron.down", "outline-chevron-down"},
    {"backward.fill", "filled-player-track-prev"},
    {"forward.fill", "filled-player-track-next"},
    {"pause.fill", "filled-player-pause"},
    {"play.fill", "filled-player-play"},
    {"tray.and.arrow.down", "outline-inbox"},
    {"tray.and.arrow.down.fill", "outline-inbox"},
    {"square.and.arrow.up", "outline-upload"},
    {"trash", "outline-trash"},
    {"xmark", "outline-x"},
    {"circle.dotted", "outline-circle-dotted"},
    {"minus", "outline-minus"},
    {"arrow.down.to.line", "outline-arrow-bar-to-down"},
    {"text.bubble", "outline-message"},
    {"sparkle", "outline-sparkle"},
    {"sparkle.magnifyingglass", "outline-zoom-code"},
    {"paperplane", "outline-send"},
    {"arrow.clockwise", "outline-rotate-clockwise"},
};

// A linear, case-sensitive search in which the first match wins, so a second row with the same
// name would never be reached. Returns null for an unknown name, and the caller has to check for
// it.
const char* fileFor(const QString& name)
{
    for (const Entry& e : kTable) {
        if (name == QLatin1String(e.name))
            return e.file;
    }
    return nullptr;
}

// Returns the unmodified SVG bytes of a name, or empty bytes when the name is unknown or its file
// cannot be opened. The resources are registered before the first file is opened, as the path
// would not resolve otherwise.
QByteArray sourceFor(const QString& name)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return *it;
    initSymbolResources();
    QByteArray bytes;
    const QString path = Symbol::resourcePath(name);
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
    }
    // Failures are stored too, as empty bytes, so a bad name costs one lookup and is not tried
    // again on every repaint.
    cache.insert(name, bytes);
    return bytes;
}

// Returns a renderer owned by the cache: callers must not delete it, and it stays valid because
// entries are never removed. Null means there is no source or the SVG does not parse. Every new
// mix of name, colour and weight adds an entry, so a colour that is animated through many values
// would make the cache grow.
QSvgRenderer* rendererFor(const QString& name, const QColor& color, Symbol::Weight weight)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    // White "plus" at regular weight gives the key "plus|#ffffff|0". HexRgb drops the alpha, so
    // shades that differ only in opacity share a renderer and paint() applies the opacity itself.
    const QString key
        = name + QLatin1Char('|') + color.name(QColor::HexRgb) + QLatin1Char('|') + QString::number(int(weight));
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it->get();
    QByteArray svg = sourceFor(name);
    if (svg.isEmpty())
        return nullptr;
    // Changes a copy; the bytes cached by sourceFor() keep "currentColor" for the next colour.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    // Outline icons carry their weight in the stroke.
    if (weight == Symbol::Weight::semibold)
        svg.replace("stroke-width=\"2\"", "stroke-width=\"2.4\"");
    else if (weight == Symbol::Weight::bold)
        svg.replace("stroke-width=\"2\"", "stroke-width=\"2.8\"");
    // The stroke replacement matches exact text, so an icon without stroke-width="2" looks the
    // same at every weight.
    auto renderer = std::make_shared<QSvgRenderer>(svg);
    if (!renderer->isValid())
        return nullptr;
    cache.insert(key, renderer);
    return renderer.get();
}

} // namespace

namespace Symbol {

QStringList names()
{
    QStringList list;
    for (const Entry& e : kTable)
        list << QLatin1String(e.name);
    return list;
}

QString resourcePath(const QString& name)
{
    const char* file = fileFor(name);
    if (!file)
        return {};
    // "plus" maps to "outline-plus" and so becomes ":/symbols/outline-plus.svg".
    return QStringLiteral(":/symbols/%1.svg").arg(QLatin1String(file));
}

// Builds a real renderer, so it also catches an icon that exists but does not parse. The white
// regular renderer stays cached afterwards.
bool isAvailable(const QString& name)
{
    return rendererFor(name, Qt::white, Weight::regular) != nullptr;
}

void paint(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color, Weight weight)
{
    QSvgRenderer* renderer = rendererFor(name, color, weight);
    if (!renderer)
        return;
    // The shorter side decides the size. In a 40 by 24 rect at the origin the side is 24 and the
    // square starts at x = 20 - 12 = 8, y = 0.
    const double side = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies with the opacity already set on the painter instead of replacing it: 0.5 on the
    // painter and 0.5 in the colour give 0.25. restore() puts the caller's value back.
    if (color.alphaF() < 1.0)
        painter.setOpacity(painter.opacity() * color.alphaF());
    renderer->render(&painter, square);
    painter.restore();
}

} // namespace Symbol

SymbolView::SymbolView(const QString& name, double size, const QColor& color, Symbol::Weight weight, QWidget* parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color)
    , m_weight(weight)
{
    // Clicks and hovers pass through to the widget underneath, so a symbol inside a button does
    // not swallow the press.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

// The policy is Fixed, so the layout takes the size from sizeHint() and must be told that it
// changed. A new name or colour leaves the size alone and needs just a repaint.
void SymbolView::setSymbolSize(double size)
{
    m_size = size;
    updateGeometry();
    update();
}

QSize SymbolView::sizeHint() const
{
    const int side = qRound(m_size);
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Symbol::paint(painter, rect(), m_name, m_color, m_weight);
}
