#pragma once

#include "notch/NotchActivity.h"

#include <QWidget>

class NotchFeed;
class QHBoxLayout;
class Text;

// One indicator of a closed-notch wing: its icon, its count from 2 on and its
// help text. A changed payload of the same case updates the view in place, so
// animated icons keep running.
class IndicatorView final : public QWidget
{
    Q_OBJECT
public:
    IndicatorView(
        const NotchIndicator& indicator, double notchHeight, const NotchFeed* feed, QWidget* parent = nullptr);

    const NotchIndicator& indicator() const { return m_indicator; }
    void setIndicator(const NotchIndicator& indicator);
    // Re-reads the music state (artwork, playing) for the music indicators.
    void refreshMusic();

    // The help text of an indicator; empty for artwork and equalizer.
    static QString helpText(const NotchIndicator& indicator);
    // The colour and symbol of a tone of unseen GitHub updates.
    static QColor toneColor(GitHubEvent::Tone tone);
    static QString toneSymbol(GitHubEvent::Tone tone);

    // What the count shows ("" below 2); for tests.
    QString countText() const;

private:
    void build();
    void applyInPlace(const NotchIndicator& indicator);
    bool sameStructure(const NotchIndicator& a, const NotchIndicator& b) const;

    NotchIndicator m_indicator;
    double m_notchHeight;
    const NotchFeed* m_feed; // none: no music shown
    QHBoxLayout* m_layout = nullptr;
    QWidget* m_icon = nullptr;
    Text* m_count = nullptr;
    Text* m_name = nullptr;
    Text* m_plus = nullptr;
};
