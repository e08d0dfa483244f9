#pragma once

#include "notch/NotchActivity.h"

#include <QHash>
#include <QWidget>

class HostMark;
class IndicatorView;
class NotchFeed;
class QHBoxLayout;
class SymbolView;
class Text;
class ToolBadge;

// The closed notch's wings around the camera housing: the banner of a finished
// turn or a GitHub event, or the indicators of both sides. Indicator views are
// keyed by their case, so a changed count updates the view in place. The
// banner is built once, and laid out and drawn once off screen soon after, so
// that the first event shown costs no more than later ones (its fonts, glyphs
// and symbols are ready by then); every banner then fills it in.
class CollapsedActivity final : public QWidget
{
    Q_OBJECT
public:
    explicit CollapsedActivity(const NotchFeed* feed, QWidget* parent = nullptr);

    // Shows `activity` around a notch of the given size (185 × 32 without a geometry).
    void setContent(const NotchActivity& activity, double notchWidth, double notchHeight);
    const NotchActivity& activity() const { return m_activity; }

    // The indicator views of a wing, from the housing outwards.
    QList<IndicatorView*> leftIndicators() const;
    QList<IndicatorView*> rightIndicators() const;

    // The banner's parts: its icons in the left wing, its two lines in the right.
    QWidget* bannerIcons() const { return m_banner.icons; }
    QWidget* bannerLines() const { return m_banner.lines; }

    // The symbol, colour and title of a GitHub event's banner.
    static QString eventSymbol(GitHubEvent::Kind kind);
    static QColor eventColor(GitHubEvent::Kind kind);
    static QString eventTitle(const GitHubEvent& event);

private:
    struct Wing
    {
        QWidget* frame = nullptr;
        QWidget* content = nullptr;
        QHBoxLayout* row = nullptr;
        QList<IndicatorView*> indicators; // from the housing outwards
    };

    struct Banner
    {
        QWidget* icons = nullptr;
        SymbolView* symbol = nullptr;
        ToolBadge* tool = nullptr;
        HostMark* host = nullptr;
        QWidget* lines = nullptr;
        Text* title = nullptr;
        Text* detail = nullptr;
    };

    void buildBanner();
    void fillBanner(const NotchActivity& activity);
    void prepareBanner();
    void clearWing(Wing& wing);
    void showBanner(const NotchActivity& activity);
    void showIndicators(Wing& wing, const QList<NotchIndicator>& list, bool outwardsIsLeft);
    void refreshMusic();

    const NotchFeed* m_feed; // none: no music shown
    NotchActivity m_activity;
    double m_notchWidth = 0;
    double m_notchHeight = 0;
    bool m_built = false;
    Wing m_left;
    Wing m_right;
    Banner m_banner;
    QWidget* m_housing = nullptr;
};
