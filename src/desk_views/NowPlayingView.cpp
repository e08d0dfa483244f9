/*
 * Shows the model's current track with cover, texts, progress and transport buttons, or a page of
 * launch buttons when there is none. refresh() copies the model's state into the existing widgets
 * and turns to rebuild() only when the other page is needed; rebuild() replaces the whole page
 * and, for a track, calls refresh() to fill it. ProgressRow keeps itself current from the same two
 * model signals and a timer that runs while it is shown. Its bar paints what fraction() returns,
 * and a click on it goes through eventFilter() and seekTarget() to the model's seek(). The widgets
 * hold the model by reference, so it must outlive them.
 */
#include "desk_views/NowPlayingView.h"

#include "desk/NowPlaying.h"
#include "ui/Artwork.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

Text* musicText(
    const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent, bool digits = false)
{
    auto* t = new Text(text, parent);
    // `digits` is set for the two time labels, whose text changes as the track plays.
    t->setFont(Fonts::system(size, weight, digits));
    t->setColor(color);
    return t;
}

// A transport button: the symbol in a 34 × 30 frame, a little larger while hovered.
PlainButton* controlButton(const QString& name, const QString& symbol, double size, std::function<void()> action,
    QWidget* parent, SymbolView** symbolOut = nullptr)
{
    auto* button = new PlainButton(parent);
    button->setObjectName(name);
    button->setFixedSize(34, 30);
    auto* row = Stack::h(button, 0);
    auto* view = new SymbolView(symbol, size, Qt::white, Symbol::Weight::semibold, button);
    row->addWidget(view, 0, Qt::AlignCenter);
    // A 24 point symbol grows to 26.88 inside the fixed frame, so its neighbours do not move. With
    // the symbol view as context, the connection ends when the view is deleted.
    QObject::connect(button, &PlainButton::hoveringChanged, view,
        [view, size](bool on) { view->setSymbolSize(on ? size * 1.12 : size); });
    button->setAction(std::move(action));
    // Lets the caller change the symbol later, as refresh() does for play and pause.
    if (symbolOut)
        *symbolOut = view;
    return button;
}

// Paints how far the track has come and handles no mouse events itself; the row's event filter
// does that. The row is also its parent, so the reference stays valid for the bar's lifetime.
class ProgressBarFill final : public QWidget
{
public:
    ProgressBarFill(const ProgressRow& row, QWidget* parent)
        : QWidget(parent)
        , m_row(row)
    {
        setObjectName(QStringLiteral("bar"));
        setFixedHeight(4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        p.setBrush(SystemColor::white(0.18));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // A bar 200 wide at a fraction of 0.25 gets 50 of white over the dimmer track. A width of
        // zero or less draws no white part.
        const double w = r.width() * m_row.fraction();
        if (w > 0) {
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(r.left(), r.top(), w, r.height()), r.height() / 2, r.height() / 2);
        }
    }

private:
    const ProgressRow& m_row;
};

} // namespace

QString NowPlayingView::format(double seconds)
{
    // Minutes are not split into hours: 3661 gives "61:01". 59.5 rounds up to 60 and gives "1:00";
    // negative values give "0:00".
    qint64 whole = std::llround(seconds); // halves away from zero
    if (whole < 0)
        whole = 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString NowPlayingView::subtitle(const QString& artist, const QString& album)
{
    // An empty part takes the dash with it, so an artist alone stands without one, and two empty
    // parts give an empty text.
    QStringList parts;
    if (!artist.isEmpty())
        parts << artist;
    if (!album.isEmpty())
        parts << album;
    return parts.join(QStringLiteral(" \u2014 "));
}

std::optional<double> NowPlayingView::seekTarget(double x, double width, double duration)
{
    // An unknown length gives no target, and a zero width must not be divided by. Otherwise a
    // click at 50 of 200 in a 240 second track gives 60. The clamp matters when the mouse is
    // released outside the bar: left of it means the start, right of it the end.
    if (duration <= 0 || width <= 0)
        return std::nullopt;
    return duration * std::clamp(x / width, 0.0, 1.0);
}

ProgressRow::ProgressRow(NowPlaying& nowPlaying, QWidget* parent)
    : QWidget(parent)
    , m_model(nowPlaying)
{
    setObjectName(QStringLiteral("progress"));
    auto* row = Stack::h(this, 8);
    m_elapsed = musicText({}, 10, Fonts::Weight::medium, SystemColor::secondary(), this, true);
    m_elapsed->setObjectName(QStringLiteral("elapsed"));
    // Both time labels have fixed widths, so the bar between them keeps its length as the digits
    // change.
    m_elapsed->setFixedWidth(34);
    row->addWidget(m_elapsed, 0, Qt::AlignVCenter);
    m_bar = new ProgressBarFill(*this, this);
    // Sends the bar's mouse events through eventFilter() below.
    m_bar->installEventFilter(this);
    // The bar takes clicks over a taller band than its 4 points.
    row->addWidget(m_bar, 1, Qt::AlignVCenter);
    m_remaining = musicText({}, 10, Fonts::Weight::medium, SystemColor::secondary(), this, true);
    m_remaining->setObjectName(QStringLiteral("remaining"));
    m_remaining->setFixedWidth(40);
    m_remaining->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_remaining, 0, Qt::AlignVCenter);
    // Only the interval is set here; showEvent() starts the timer. The model's signals refresh the
    // row between ticks.
    m_timeline.setInterval(500);
    connect(&m_timeline, &QTimer::timeout, this, &ProgressRow::refresh);
    connect(&m_model, &NowPlaying::trackChanged, this, &ProgressRow::refresh);
    connect(&m_model, &NowPlaying::playbackChanged, this, &ProgressRow::refresh);
    refresh();
}

double ProgressRow::fraction() const
{
    const double d = m_model.track() ? m_model.track()->duration : 0;
    // No track or no known length leaves the bar empty. A position past the end is held at 1; one
    // below zero is not raised here, but the bar paints nothing for it.
    if (d <= 0)
        return 0;
    return std::min(m_model.currentPosition() / d, 1.0);
}

void ProgressRow::refresh()
{
    const double d = m_model.track() ? m_model.track()->duration : 0;
    const double p = m_model.currentPosition();
    m_elapsed->setText(NowPlayingView::format(p));
    // At 50 of 200 seconds this reads "-2:30". Past the end the difference is negative and
    // format() turns it into zero.
    m_remaining->setText(d > 0 ? QStringLiteral("-") + NowPlayingView::format(d - p) : QStringLiteral("--:--"));
    // The bar stores no value; the repaint asks fraction() again.
    m_bar->update();
}

bool ProgressRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_bar && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const double d = m_model.track() ? m_model.track()->duration : 0;
        // The filter sees the event as addressed to the bar, so the position is already in the
        // bar's coordinates and fits its width.
        if (const auto target = NowPlayingView::seekTarget(mouse->position().x(), m_bar->width(), d))
            m_model.seek(*target);
        return true;
    }
    // Taken as well, so that the press is not passed on to the parent widgets.
    if (watched == m_bar && event->type() == QEvent::MouseButtonPress)
        return true;
    return QWidget::eventFilter(watched, event);
}

void ProgressRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer stood still while the row was hidden, so the old times are replaced now and not at
    // the first tick.
    refresh();
    m_timeline.start();
}

void ProgressRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timeline.stop();
}

NowPlayingView::NowPlayingView(NowPlaying& nowPlaying, QWidget* parent)
    : QWidget(parent)
    , m_model(nowPlaying)
{
    setObjectName(QStringLiteral("tab-Music"));
    // Gives the view the layout that rebuild() adds each page to, so it has to come before that
    // call.
    Stack::v(this, 0);
    m_refresh.follow(&m_model, &NowPlaying::trackChanged);
    m_refresh.follow(&m_model, &NowPlaying::playbackChanged);
    rebuild();
}

void NowPlayingView::refresh()
{
    // The two pages have different widgets, so a switch needs a new page. rebuild() comes back
    // here by itself for a track.
    if (m_model.hasContent() != m_showsTrack) {
        rebuild();
        return;
    }
    if (!m_showsTrack)
        return;
    // Relies on hasContent() being true only when there is a track.
    const NowPlaying::Track& track = *m_model.track();
    m_title->setText(track.title.isEmpty() ? QStringLiteral("Unknown title") : track.title);
    m_subtitle->setText(subtitle(track.artist, track.album));
    m_artwork->setImage(m_model.artwork());
    m_playSymbol->setName(m_model.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
}

void NowPlayingView::rebuild()
{
    if (m_content) {
        // Hidden at once so that two pages do not show together. deleteLater() keeps the old
        // widgets alive until control is back in the event loop, in case one of them is still
        // handling an event.
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    // Set before refresh() runs below; with the old value it would see a mismatch and rebuild
    // again without end.
    m_showsTrack = m_model.hasContent();
    m_content = new QWidget(this);
    layout()->addWidget(m_content);
    if (m_showsTrack) {
        buildTrack();
        refresh();
        return;
    }
    buildNothingPlaying();
    // These pointed into the page that is about to be deleted. For a track, buildTrack() sets all
    // of them anew.
    m_artwork = nullptr;
    m_title = m_subtitle = nullptr;
    m_playSymbol = nullptr;
    m_progress = nullptr;
}

// "Nothing playing", with a button for each installed player.
void NowPlayingView::buildNothingPlaying()
{
    m_content->setObjectName(QStringLiteral("nothingPlaying"));
    auto* column = Stack::v(m_content, 10);
    column->addStretch(1);
    column->addWidget(
        new SymbolView(QStringLiteral("music.note"), 26, SystemColor::secondary(), Symbol::Weight::regular, m_content),
        0, Qt::AlignHCenter);
    auto* text
        = musicText(QStringLiteral("Nothing playing"), 13, Fonts::Weight::medium, SystemColor::secondary(), m_content);
    text->setFixedToNaturalSize(true);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* buttons = Stack::h(nullptr, 8);
    // Equal stretches on both sides keep the buttons centred, whether one or two are shown.
    buttons->addStretch(1);
    const struct
    {
        QString title;
        NowPlaying::Player player;
    } launchers[] = {
        {QStringLiteral("Music"), NowPlaying::Player::music}, {QStringLiteral("Spotify"), NowPlaying::Player::spotify}};
    for (const auto& l : launchers) {
        // With neither player installed, only the symbol and the text remain.
        if (!m_model.isInstalled(l.player))
            continue;
        auto* button = new PlainButton(m_content);
        button->setObjectName(QStringLiteral("Open ") + l.title);
        button->setShape(Fill::Shape::capsule);
        button->setHoverFill(SystemColor::white(0.10), SystemColor::white(0.16));
        auto* row = Stack::h(button, 6);
        Stack::pad(row, 10, 5, 10, 5);
        row->addWidget(new SymbolView(QStringLiteral("music.note"), 14, Qt::white, Symbol::Weight::regular, button));
        auto* label = musicText(QStringLiteral("Open ") + l.title, 11, Fonts::Weight::medium, Qt::white, button);
        label->setFixedToNaturalSize(true);
        row->addWidget(label);
        // The player is captured by value, because the array and the loop variable are gone when
        // the click comes.
        button->setAction([this, player = l.player] { m_model.open(player); });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);
}

// The cover, the texts, the progress and the transport buttons.
void NowPlayingView::buildTrack()
{
    m_content->setObjectName(QStringLiteral("track"));
    auto* row = Stack::h(m_content, 16);
    auto* artButton = new PlainButton(m_content);
    artButton->setObjectName(QStringLiteral("artwork"));
    artButton->setFixedSize(104, 104);
    m_artwork = new Artwork(m_model.artwork(), 12, artButton);
    Stack::h(artButton, 0)->addWidget(m_artwork);
    // The shadow is set on the button, which takes ownership of the effect, and so it follows the
    // cover inside.
    auto* shadow = new QGraphicsDropShadowEffect(artButton);
    shadow->setColor(SystemColor::black(0.5));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    artButton->setGraphicsEffect(shadow);
    artButton->setAction([this] { m_model.openPlayer(); });
    row->addWidget(artButton, 0, Qt::AlignVCenter);

    auto* column = Stack::v(nullptr, 10);
    auto* texts = Stack::v(nullptr, 2);
    // The texts start empty; rebuild() calls refresh() right after this method, which fills them.
    m_title = musicText({}, 15, Fonts::Weight::semibold, Qt::white, m_content);
    m_title->setObjectName(QStringLiteral("title"));
    texts->addWidget(m_title);
    m_subtitle = musicText({}, 12, Fonts::Weight::regular, SystemColor::secondary(), m_content);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(m_subtitle);
    column->addLayout(texts);
    m_progress = new ProgressRow(m_model, m_content);
    column->addWidget(m_progress);
    auto* controls = Stack::h(nullptr, 26);
    controls->addStretch(1);
    // The buttons are the view's: the model they reach outlives it.
    controls->addWidget(controlButton(
        QStringLiteral("previous"), QStringLiteral("backward.fill"), 16, [this] { m_model.previous(); }, m_content));
    // Starts with the play symbol; refresh() switches it to pause through m_playSymbol while a
    // track plays.
    controls->addWidget(controlButton(
        QStringLiteral("playPause"), QStringLiteral("play.fill"), 24, [this] { m_model.playPause(); }, m_content,
        &m_playSymbol));
    controls->addWidget(controlButton(
        QStringLiteral("next"), QStringLiteral("forward.fill"), 16, [this] { m_model.next(); }, m_content));
    controls->addStretch(1);
    column->addLayout(controls);
    // The stretch gives the column the width that the fixed cover leaves.
    row->addLayout(column, 1);
}
