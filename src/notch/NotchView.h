#pragma once

#include "github/GitHubEvent.h"
#include "notch/NotchPanelController.h"
#include "notch/NotchShape.h"

#include <QSizeF>
#include <QUrl>
#include <QWidget>

#include <optional>

class AlertGlow;
class CollapsedActivity;
class ExpandedContent;
class QGraphicsOpacityEffect;
class QMimeData;
class QVariantAnimation;

// The root view of a panel: the black notch shape hanging from the top edge,
// closed with the collapsed activity in its wings or, on the live display,
// open with the tab bar and the selected tab. Every change of the open state
// or the activity springs the one shape to its new size; only the contents
// cross-fade. Files dropped on it go to the shelf.
class NotchView final : public QWidget
{
    Q_OBJECT
public:
    NotchView(NotchPanelController& controller, std::optional<DisplayID> display, QWidget* parent = nullptr);

    std::optional<DisplayID> display() const { return m_display; }

    // Re-reads the controller (its change signal calls this).
    void refresh();
    // Jumps every running animation to its end (tests, snapshots).
    void finishAnimations();

    struct ShapeState
    {
        QSizeF size;
        double topRadius = NotchShape::kClosedTopRadius;
        double bottomRadius = NotchShape::kClosedBottomRadius;
        double shadowOpacity = 0;
        double offset = 0;
        bool operator==(const ShapeState&) const = default;
    };
    // What the view draws now, and where it is heading.
    const ShapeState& current() const { return m_current; }
    const ShapeState& target() const { return m_target; }
    // The drawn shape's rectangle in the view.
    QRectF shapeRectInView() const;
    bool isOpen() const { return m_open; }
    ExpandedContent* expandedContent() const { return m_expanded; }
    CollapsedActivity* collapsedActivity() const { return m_collapsed; }
    // The outline around the closed shape while an alert is unseen; null until
    // the first alert, hidden once faded out.
    AlertGlow* alertGlow() const { return m_glow; }
    // The alert the glow shows for a state of the controller, if any.
    static std::optional<GitHubEvent> glowAlert(
        const NotchPanelController& controller, std::optional<DisplayID> display);
    bool isAnimating() const;

    // The targets for a state of the controller.
    static ShapeState targetFor(const NotchPanelController& controller, std::optional<DisplayID> display);

Q_SIGNALS:
    // The drawn outline changed (the panel reshapes its mask where needed).
    void outlineChanged(const QPainterPath& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void animateTo(const ShapeState& target, double response, double damping);
    void setCurrent(const ShapeState& state);
    void placeContents();
    void fade(QWidget* widget, QGraphicsOpacityEffect* effect, bool in, int delayMs, int durationMs);
    QPainterPath outline() const;
    static QList<QUrl> fileUrls(const QMimeData* mime);

    // Owns the panel this view is in.
    NotchPanelController& m_controller;
    std::optional<DisplayID> m_display;
    bool m_open = false;
    bool m_initialised = false;
    NotchActivity m_activity;
    ShapeState m_from;
    ShapeState m_current;
    ShapeState m_target;
    double m_response = 0.38;
    double m_damping = 0.9;
    QVariantAnimation* m_spring;
    ExpandedContent* m_expanded = nullptr;
    QGraphicsOpacityEffect* m_expandedFade = nullptr;
    CollapsedActivity* m_collapsed = nullptr;
    QGraphicsOpacityEffect* m_collapsedFade = nullptr;
    AlertGlow* m_glow = nullptr;
    QGraphicsOpacityEffect* m_glowFade = nullptr;
};
