#pragma once

#include "ui/OncePerTurn.h"

#include <QTimer>
#include <QWidget>

class Artwork;
class NowPlaying;
class PlainButton;
class SymbolView;
class Text;
class ProgressRow;

// The Music tab: artwork, title, artist and album, the progress row and the
// transport buttons; with nothing playing, buttons that open the players.
class NowPlayingView final : public QWidget
{
    Q_OBJECT
public:
    explicit NowPlayingView(NowPlaying& nowPlaying, QWidget* parent = nullptr);

    // "0:07", "3:05", "75:00": whole seconds, halves away from zero.
    static QString format(double seconds);
    // The artist and the album, leaving out what is empty, joined by " — ".
    static QString subtitle(const QString& artist, const QString& album);
    // Where a click at `x` on a bar `width` wide seeks to; none without a duration.
    static std::optional<double> seekTarget(double x, double width, double duration);

    void refresh();

private:
    void rebuild();
    void buildNothingPlaying();
    void buildTrack();

    NowPlaying& m_model;
    QWidget* m_content = nullptr;
    bool m_showsTrack = false;
    // The track face's parts.
    Artwork* m_artwork = nullptr;
    Text* m_title = nullptr;
    Text* m_subtitle = nullptr;
    SymbolView* m_playSymbol = nullptr;
    ProgressRow* m_progress = nullptr;
    OncePerTurn m_refresh {[this] { refresh(); }};
};

// The elapsed time, the bar (click or drag to seek) and the remaining time,
// redrawn twice a second while on screen.
class ProgressRow final : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressRow(NowPlaying& nowPlaying, QWidget* parent = nullptr);

    void refresh();
    QWidget* bar() const { return m_bar; }
    Text* elapsed() const { return m_elapsed; }
    // The filled share of the bar now, 0 to 1.
    double fraction() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    NowPlaying& m_model;
    Text* m_elapsed = nullptr;
    QWidget* m_bar = nullptr;
    Text* m_remaining = nullptr;
    QTimer m_timeline;
};
