#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The desktop picture: which picture files the desktop shows now and setting
// one back with its placement. A desktop may keep more than one picture (GNOME
// keeps one for the light and one for the dark style); each is a slot. Every
// call may run a child process: call from a background queue.
class DesktopPicture
{
public:
    enum class Scaling { proportionallyUpOrDown, axesIndependently, none };

    // How a picture is placed on the screen.
    struct Options
    {
        Scaling scaling = Scaling::proportionallyUpOrDown;
        bool allowClipping = true;
        std::optional<QColor> fill; // shown where the picture does not cover the screen
        bool operator==(const Options&) const = default;
    };

    struct Picture
    {
        QString slot;
        QUrl url;
        bool operator==(const Picture&) const = default;
    };

    virtual ~DesktopPicture() = default;

    // Whether this desktop's pictures can be read and set here.
    virtual bool isAvailable() = 0;
    // The pictures shown now; empty when unavailable.
    virtual QList<Picture> pictures() = 0;
    // Shows `file` in `slot` with `options`; false when the desktop refused.
    virtual bool setPicture(const QString& slot, const QUrl& file, const Options& options) = 0;
};
