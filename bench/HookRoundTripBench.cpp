// The hook request round trip over loopback, and the request parsing on its own.
#include "agents/HookServer.h"
#include "agents/HookWire.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");

QByteArray requestBytes(qsizetype bodySize)
{
    QByteArray body = "{\"session_id\":\"s\",\"pad\":\"" + QByteArray(bodySize, 'x') + "\"}";
    return "POST /claude/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Sarnwick-Token: " + kToken.toLatin1()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
        + body;
}

void roundTrip(benchmark::State& state)
{
    HookServer server(
        kToken, [](const HookServer::Request&, HookServer::Respond respond, HookServer::OnClose) { respond({}); }, 0);
    server.start();
    const QByteArray bytes = requestBytes(state.range(0));
    for (auto _ : state) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        socket.waitForConnected(5000);
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        QByteArray reply;
        // The handler runs on this (the main) thread: keep its queue moving while waiting.
        while (socket.state() == QAbstractSocket::ConnectedState) {
            QCoreApplication::processEvents();
            socket.waitForReadyRead(1);
            reply += socket.readAll();
        }
        reply += socket.readAll();
        benchmark::DoNotOptimize(reply);
        if (!reply.endsWith("{}"))
            state.SkipWithError("no reply");
    }
}
BENCHMARK(roundTrip)->Arg(200)->Arg(64 * 1024)->Arg(4 * 1024 * 1024 - 64)->Unit(benchmark::kMicrosecond);

void parseInChunks(benchmark::State& state)
{
    const QByteArray bytes = requestBytes(state.range(0));
    for (auto _ : state) {
        HookWire::Reader reader;
        for (qsizetype at = 0; at < bytes.size(); at += 65536)
            reader.feed(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(65536, bytes.size() - at)));
        benchmark::DoNotOptimize(HookWire::readBody(reader.request().body));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(parseInChunks)->Arg(200)->Arg(4 * 1024 * 1024 - 64)->Unit(benchmark::kMicrosecond);

} // namespace
