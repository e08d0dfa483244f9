/*
 * Runs the gsettings command for one read or write at a time and converts between its GVariant
 * text and plain values. Reads and writes share one runner, which blocks until the process ends
 * and turns each failure into none, so a caller cannot tell a timeout from a refused key. The text
 * helpers start no process: what get() returns is still GVariant text for unquoted() or boolean(),
 * and a string meant for set() has to pass through quoted() first.
 */
#include "platform/linux/GSettings.h"

#include "platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kGSettingsTool = QStringLiteral("gsettings");

std::optional<QByteArray> runGSettingsTool(const QStringList& arguments)
{
    // Looked up on every call: tests put their own tool first on PATH.
    const QString program = QStandardPaths::findExecutable(kGSettingsTool);
    if (program.isEmpty())
        return std::nullopt;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(GSettings::kTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        qCInfo(lcPlatform) << "gsettings did not answer:" << arguments;
        return std::nullopt;
    }
    // A result needs a normal exit with code 0; output printed before a crash or an error code is
    // discarded.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

int gvariantHexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

namespace GSettings {

std::optional<QString> get(const QString& schema, const QString& key)
{
    const auto out = runGSettingsTool({QStringLiteral("get"), schema, key});
    if (!out)
        return std::nullopt;
    return QString::fromUtf8(*out).trimmed();
}

bool set(const QString& schema, const QString& key, const QString& value)
{
    // Success is the exit code alone: empty output is still a value in the optional, so a silent
    // tool counts as done.
    return runGSettingsTool({QStringLiteral("set"), schema, key, value}).has_value();
}

QStringList monitorArguments(const QString& schema, const QString& key)
{
    return {QStringLiteral("monitor"), schema, key};
}

QString quoted(const QString& text)
{
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        // Backslash and single quote would otherwise end or alter the literal: it's becomes
        // 'it\'s'.
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('\'');
}

std::optional<QString> unquoted(const QString& input)
{
    QString text = input.trimmed();
    // A typed empty string prints with its type.
    if (text.startsWith(QLatin1String("@s ")))
        text = text.mid(3).trimmed();
    // A lone quote character would pass as both the opening and the closing quote, so two
    // characters are the minimum.
    if (text.size() < 2)
        return std::nullopt;
    const QChar quote = text.front();
    if ((quote != QLatin1Char('\'') && quote != QLatin1Char('"')) || text.back() != quote)
        return std::nullopt;
    QString out;
    // Runs strictly between the outer quotes, so '' gives an empty string, which is a value and
    // not none.
    for (qsizetype i = 1; i < text.size() - 1; ++i) {
        const QChar c = text.at(i);
        if (c == quote)
            return std::nullopt; // a second string, or trailing text
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        // The escaped character must lie before the closing quote. In 'a\' the backslash is at
        // index 2 and the next index, 3, is the last one, so the text has no real end and is
        // refused.
        if (++i >= text.size() - 1)
            return std::nullopt;
        const QChar e = text.at(i);
        switch (e.unicode()) {
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 'a':
            out += QChar(0x07);
            break;
        case 'b':
            out += QChar(0x08);
            break;
        case 'f':
            out += QChar(0x0c);
            break;
        case 'v':
            out += QChar(0x0b);
            break;
        case 'u':
        case 'U': {
            const int digits = e == QLatin1Char('u') ? 4 : 8;
            // Keeps text.at() in range. Digits that run into the closing quote pass this check but
            // fail below, as a quote is no hex digit.
            if (i + digits >= text.size())
                return std::nullopt;
            char32_t code = 0;
            for (int d = 1; d <= digits; ++d) {
                const int v = gvariantHexValue(text.at(i + d));
                if (v < 0)
                    return std::nullopt;
                // Each digit shifts the earlier ones by four bits: 0041 goes 0, 0, 4, 65, which is
                // A. Eight digits just fill the 32 bits.
                code = code * 16 + char32_t(v);
            }
            out += QString::fromUcs4(&code, 1);
            i += digits;
            break;
        }
        default:
            out += e; // \\, \', \" and any other escaped character stand for themselves
        }
    }
    return out;
}

std::optional<bool> boolean(const QString& text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace GSettings
