#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

// The application's logo, stretched into a square of `size` points. Hidden
// from accessibility: it only decorates the text beside it.
class LogoMark final : public QWidget
{
    Q_OBJECT
public:
    explicit LogoMark(double size, QWidget* parent = nullptr);
    // Draws `image` in place of the application's logo.
    LogoMark(const QIcon& image, double size, QWidget* parent = nullptr);

    double side() const { return m_size; }
    const QIcon& shown() const { return m_image; }

    // The logo: the logo resource when it holds a picture, else the
    // application's icon. Made on first use and kept for the whole run.
    static const QIcon& image();
    // The same rule for a given file.
    static QIcon imageFrom(const QString& path);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon m_image;
    double m_size;
};
