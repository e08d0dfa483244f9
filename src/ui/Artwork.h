#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

// The cover of a track, filling its frame and clipped to a rounded rectangle;
// without an image a dark gradient with a music note.
class Artwork final : public QWidget
{
    Q_OBJECT
public:
    Artwork(std::optional<QImage> image, double cornerRadius, QWidget* parent = nullptr);

    void setImage(std::optional<QImage> image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QImage> m_image;
    double m_radius;
};
