#pragma once

#include "platform/DesktopPicture.h"

#include <QStringList>

// GNOME's desktop picture: org.gnome.desktop.background, read and written
// through gsettings. Its two slots are the picture of the light style
// ("picture-uri") and of the dark style ("picture-uri-dark"); one placement
// ("picture-options", "primary-color") serves both and every screen. Only a
// GNOME session shows that picture: other desktops (Xfce, MATE) may have the
// keys too, and are left alone.
class GnomeDesktopPicture final : public DesktopPicture
{
public:
    static inline const QString schema = QStringLiteral("org.gnome.desktop.background");

    // `sessionDesktops`: the names of the session's desktop ($XDG_CURRENT_DESKTOP).
    explicit GnomeDesktopPicture(QStringList sessionDesktops = currentDesktops());

    // $XDG_CURRENT_DESKTOP, split at its colons.
    static QStringList currentDesktops();
    // Whether the names include GNOME ("GNOME", "ubuntu:GNOME", "GNOME-Classic:GNOME").
    static bool isGnome(const QStringList& sessionDesktops);

    bool isAvailable() override;
    QList<Picture> pictures() override;
    bool setPicture(const QString& slot, const QUrl& file, const Options& options) override;

    // The "picture-options" value of a placement: zoom, scaled, stretched or centered.
    static QString pictureOption(const Options& options);
    // The "primary-color" value of a fill colour ("#rrggbb").
    static QString colorValue(const QColor& color);

private:
    QStringList m_sessionDesktops;
};
