#pragma once

#include <QByteArray>
#include <QString>

// What a request head to a review's proxy asks for, read strictly: a tunnel
// (CONNECT) to a host and port, or an absolute-form http request turned into
// origin-form; anything else is malformed, with why.
struct ProxyRequest
{
    enum class Kind { connect, absolute, malformed };
    Kind kind = Kind::malformed;
    QString host; // lower case, without brackets
    quint16 port = 0;
    QByteArray head; // absolute: the head to send on (origin-form, without the proxy's headers)
    qint64 bodyLength = 0; // absolute: the body that follows the head
    QString problem; // malformed: why

    // A request head, up to and including its empty line.
    static ProxyRequest parse(const QByteArray& head);
};
