#pragma once

#include <QWidget>

class Timeline;

// The small indeterminate spinner: a grey arc turning once a second, redrawn
// only while it is on screen.
class ProgressSpinner final : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressSpinner(double size, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
    Timeline* m_timeline;
};
