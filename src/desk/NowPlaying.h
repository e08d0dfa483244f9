#pragma once

#include <QImage>
#include <QObject>

#include <optional>

// What the music player is playing, for the Music tab and the collapsed notch.
class NowPlaying final : public QObject
{
    Q_OBJECT
public:
    explicit NowPlaying(QObject* parent = nullptr);
    ~NowPlaying() override;

    const std::optional<QImage>& artwork() const { return m_artwork; }
    bool isPlaying() const { return m_isPlaying; }
    // A track is known: the Music tab has something to show.
    bool hasContent() const;

Q_SIGNALS:
    void changed();

private:
    std::optional<QImage> m_artwork;
    bool m_isPlaying = false;
    QString m_title;
};
