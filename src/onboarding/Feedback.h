#pragma once

#include "terminals/DevEnvironment.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Workspace;

// Feedback to the makers: the service's request, the e-mail fallback and the
// facts about this setup that go with both. No state; the build decides where
// feedback goes (both addresses empty: nowhere, and nothing offers it).
namespace Feedback {

enum class Kind { bug, idea, need };

QList<Kind> allKinds();
// "bug", "idea", "need".
QString code(Kind kind);
std::optional<Kind> kindFromCode(const QString& code);
// The picker's segment title.
QString title(Kind kind);
// What the empty message field asks.
QString prompt(Kind kind);

struct Config
{
    // The service's address (https); its endpoint is "/api/feedback" below it.
    // Empty: no service.
    QString serviceAddress;
    // Where "Email it instead" writes to; empty: no e-mail fallback.
    QString mailbox;
    int timeoutMs = 20'000;
    // Tests only: a service on this machine over plain http.
    bool allowLoopbackHttp = false;
};

// The service's endpoint: https (or plain http on the loopback address when the
// config allows it), no user name or password in it; invalid when there is none.
QUrl endpoint(const Config& config);
// A plain mailbox address ("name@host"); empty when the config's is not one.
QString mailbox(const Config& config);
// Whether the build sends feedback anywhere: the settings window shows its
// buttons only then.
bool isOffered(const Config& config);

// Where the setup facts are read; tests point them at files of their own.
struct SystemFacts
{
    QString osRelease = QStringLiteral("/etc/os-release");
    QString productName = QStringLiteral("/sys/class/dmi/id/product_name");
    QString architecture; // empty: the processor this program runs on
};

// The facts: "version", "macos" (the distribution and its version), "mac" (the
// machine's model and architecture) and "tools". Blocking file reads, small.
using Details = QMap<QString, QString>;
Details details(const DevEnvironment& environment, const QString& version, const SystemFacts& facts = {});
// PRETTY_NAME of an os-release file's text; none when it has none.
std::optional<QString> prettyName(const QByteArray& osRelease);
// The installed tools as one text: agents found, the GitHub CLI, terminals;
// "None found" when there are none.
QString toolsText(const DevEnvironment& environment);
// What the form's caption and the e-mail say about the setup, after "Quorbel ".
QString setupLine(const Details& details);

// The request's JSON body.
QByteArray body(Kind kind, const QString& message, const QString& email, const Details& details);
// The message for a reply that is not a success (any status but 200).
QString refusal(const QByteArray& replyBody);

// Sends on a background thread and calls `done` on the main thread while
// `context` lives: no error when the service took it (status 200), else what
// the user reads.
using Done = std::function<void(const std::optional<QString>& error)>;
void send(const Config& config, Kind kind, const QString& message, const QString& email, const Details& details,
    QObject* context, Done done);
// The same, blocking the calling thread.
std::optional<QString> sendNow(
    const Config& config, Kind kind, const QString& message, const QString& email, const Details& details);

// Hands a mail link to the desktop's mail program: true only when the desktop
// names one for such links and it was started.
bool handToMailProgram(Workspace& workspace, const QUrl& link);

// The "mailto:" link of the fallback, every character outside RFC 3986's
// unreserved set percent-encoded.
QUrl emailURL(const QString& mailbox, const QString& message, const Details& details);
QString percentEncoded(const QString& text);

} // namespace Feedback
