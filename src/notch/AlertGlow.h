#pragma once

#include "github/GitHubEvent.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QVariantAnimation;

// A coloured outline around the closed notch while a GitHub event that needs
// the user is unseen: it brightens three times when it comes on screen, then
// stays as a soft glow. The widget covers the shape's rectangle widened by
// `kMargin` at the sides and the bottom, so the glow has room around it.
class AlertGlow final : public QWidget
{
    Q_OBJECT
public:
    explicit AlertGlow(const GitHubEvent& alert, QWidget* parent = nullptr);

    const GitHubEvent& alert() const { return m_alert; }
    // Another event pulses again; the same event redrawn does not.
    void setAlert(const GitHubEvent& alert);
    // Runs the pulse from its start (the glow came back before it was gone).
    void restartPulse();

    // The desktop asks for less motion: the glow then stays dim.
    void setReduceMotion(bool on);
    bool reduceMotion() const { return m_reduceMotion; }

    // True during the bright phase of a pulse.
    bool isBright() const { return m_bright; }
    // Where the drawing is between dim (0) and bright (1).
    double level() const { return m_level; }
    bool isPulsing() const;
    // Moves the running pulse to `ms` after its start (tests, snapshots).
    void setPulseTime(int ms);
    int pulseTime() const;

    // Frames the glow around the shape's rectangle (parent coordinates).
    void place(const QRectF& shapeInParent);
    // The shape's rectangle in the widget.
    const QRectF& shapeRect() const { return m_shape; }

    struct Look
    {
        QColor outline;
        double width = 0;
        QColor glow;
        double radius = 0;
    };
    static QColor color(GitHubEvent::Kind kind);
    // The drawing of `c` at `level` (0 dim, 1 bright, in between while animating).
    static Look look(const QColor& c, double level);

    struct Phase
    {
        bool bright = false;
        double level = 0;
    };
    // The pulse `seconds` after it started: up with an ease-out over 0.35 s,
    // held until 0.45 s, down with an ease-in over 0.5 s, dark until 1.05 s;
    // three times, then dim for good.
    static Phase phaseAt(double seconds);

    static constexpr int kPulses = 3;
    static constexpr double kPulseSeconds = 0.45 + 0.6;
    static constexpr double kMargin = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void apply(const Phase& phase);

    GitHubEvent m_alert;
    QRectF m_shape;
    bool m_bright = false;
    double m_level = 0;
    bool m_reduceMotion = false;
    QVariantAnimation* m_pulse;
};
