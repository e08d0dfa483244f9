/*
 * Reads and writes GNOME's background keys through the blocking GSettings calls, after checking
 * that the session is a GNOME one. Reading turns each slot's GVariant text into a URL and leaves
 * out slots without a usable one. Writing goes the other way: placement, then the optional fill
 * colour, then the picture, each as a quoted string.
 */
#include "platform/linux/GnomeDesktopPicture.h"

#include "platform/linux/GSettings.h"

namespace {

const QString kGnomePictureOptions = QStringLiteral("picture-options");
const QString kGnomePrimaryColor = QStringLiteral("primary-color");

const QStringList& gnomePictureSlots()
{
    static const QStringList names {QStringLiteral("picture-uri"), QStringLiteral("picture-uri-dark")};
    return names;
}

} // namespace

GnomeDesktopPicture::GnomeDesktopPicture(QStringList sessionDesktops)
    : m_sessionDesktops(std::move(sessionDesktops))
{
}

QStringList GnomeDesktopPicture::currentDesktops()
{
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

bool GnomeDesktopPicture::isGnome(const QStringList& sessionDesktops)
{
    return sessionDesktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

bool GnomeDesktopPicture::isAvailable()
{
    // The session check comes first, so no process is started on other desktops; reading one slot
    // then shows that the tool, schema and key are there.
    return isGnome(m_sessionDesktops) && GSettings::get(schema, gnomePictureSlots().constFirst()).has_value();
}

QList<DesktopPicture::Picture> GnomeDesktopPicture::pictures()
{
    QList<Picture> out;
    if (!isGnome(m_sessionDesktops))
        return out;
    for (const QString& slot : gnomePictureSlots()) {
        const auto value = GSettings::get(schema, slot);
        const auto uri = value ? GSettings::unquoted(*value) : std::nullopt;
        // An unreadable, malformed or empty slot is skipped, so the list can hold fewer entries
        // than there are slots.
        if (!uri || uri->isEmpty())
            continue;
        const QUrl url(*uri, QUrl::StrictMode);
        if (url.isValid())
            out.append({slot, url});
    }
    return out;
}

bool GnomeDesktopPicture::setPicture(const QString& slot, const QUrl& file, const Options& options)
{
    if (!isGnome(m_sessionDesktops) || !gnomePictureSlots().contains(slot) || !file.isLocalFile())
        return false;
    // The placement first, so the picture shows placed as it should from the start.
    bool ok = GSettings::set(schema, kGnomePictureOptions, GSettings::quoted(pictureOption(options)));
    // The call stands before "&& ok" so that it runs even after a failed write; the other order
    // would skip it. One failure still makes the whole result false.
    if (options.fill)
        ok = GSettings::set(schema, kGnomePrimaryColor, GSettings::quoted(colorValue(*options.fill))) && ok;
    // The encoded form keeps the URI valid for names with special characters: a space is written
    // as %20.
    return GSettings::set(schema, slot, GSettings::quoted(QString::fromUtf8(file.toEncoded()))) && ok;
}

QString GnomeDesktopPicture::pictureOption(const Options& options)
{
    switch (options.scaling) {
    case Scaling::proportionallyUpOrDown:
        return options.allowClipping ? QStringLiteral("zoom") : QStringLiteral("scaled");
    case Scaling::axesIndependently:
        return QStringLiteral("stretched");
    case Scaling::none:
        return QStringLiteral("centered");
    }
    // Reached for a scaling value that no case names.
    return QStringLiteral("zoom");
}

QString GnomeDesktopPicture::colorValue(const QColor& color)
{
    return color.name(QColor::HexRgb);
}
