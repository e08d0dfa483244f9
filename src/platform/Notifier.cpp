/*
 * Supplies the fixed identifier of a default click and escapes text with Qt's HTML escaping.
 */
#include "platform/Notifier.h"

QString Notifier::defaultActionIdentifier()
{
    return QStringLiteral("app.quorbel.notification.default");
}

QString Notifier::escapeMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}
