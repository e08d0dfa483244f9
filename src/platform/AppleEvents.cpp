#include "platform/AppleEvents.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace AppleEvents {

Result parseFailure(const QString& errorText)
{
    Result r;
    const QString text = errorText.trimmed();
    static const QRegularExpression re(QStringLiteral("(?:execution error: )?(.*?)\\s*\\((-?\\d+)\\)\\s*$"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto m = re.match(text);
    bool ok = false;
    const int number = m.hasMatch() ? m.captured(2).toInt(&ok) : 0;
    if (ok) {
        r.error = number;
        QString message = m.captured(1);
        const qsizetype at = message.lastIndexOf(QLatin1String("execution error: "));
        if (at >= 0)
            message = message.mid(at + 17);
        if (!message.isEmpty())
            r.message = message;
    } else {
        r.error = unavailable;
        if (!text.isEmpty())
            r.message = text;
    }
    return r;
}

Result run(const QString& source)
{
    const QString osascript = QStandardPaths::findExecutable(QStringLiteral("osascript"));
    if (osascript.isEmpty())
        return {std::nullopt, unavailable, QStringLiteral("Apple Events are not available on this system")};
    QProcess p;
    // The script goes on standard input, so what it holds is not on a command line.
    p.start(osascript, {QStringLiteral("-")});
    if (!p.waitForStarted(5000))
        return {std::nullopt, unavailable, QStringLiteral("Apple Events are not available on this system")};
    p.write(source.toUtf8());
    p.closeWriteChannel();
    // A target that never answers holds the queue, as it would elsewhere; a bound
    // keeps one hung script from holding it for ever.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(1000);
        return {std::nullopt, unavailable, QStringLiteral("AppleScript timed out")};
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return parseFailure(err);
    Result r;
    QString value = out;
    if (value.endsWith(u'\n'))
        value.chop(1);
    if (!value.isEmpty())
        r.value = value;
    return r;
}

} // namespace AppleEvents
