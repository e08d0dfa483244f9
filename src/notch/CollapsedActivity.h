#pragma once

#include "notch/NotchActivity.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class IndicatorView;
class NowPlaying;
class QHBoxLayout;

// The closed notch's wings around the camera housing: the banner of a finished
// turn or a GitHub event, or the indicators of both sides. Indicator views are
// keyed by their case, so a changed count updates the view in place.
class CollapsedActivity final : public QWidget
{
    Q_OBJECT
public:
    explicit CollapsedActivity(NowPlaying* nowPlaying, QWidget* parent = nullptr);

    // Shows `activity` around a notch of the given size (185 × 32 without a geometry).
    void setContent(const NotchActivity& activity, double notchWidth, double notchHeight);
    const NotchActivity& activity() const { return m_activity; }

    // The indicator views of a wing, from the housing outwards.
    QList<IndicatorView*> leftIndicators() const;
    QList<IndicatorView*> rightIndicators() const;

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

    void clearWing(Wing& wing);
    void showBanner(const NotchActivity& activity);
    void showIndicators(Wing& wing, const QList<NotchIndicator>& list, bool outwardsIsLeft);
    void refreshMusic();

    QPointer<NowPlaying> m_nowPlaying;
    NotchActivity m_activity;
    double m_notchWidth = 0;
    double m_notchHeight = 0;
    bool m_built = false;
    Wing m_left;
    Wing m_right;
    QWidget* m_housing = nullptr;
};
