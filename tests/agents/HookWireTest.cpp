/*
 * Pins down the small part of HTTP/1.1 that the hook server speaks, from request bytes to reply
 * bytes. Requests can be read in two ways: parseRequest() takes a whole buffer, while Reader is
 * fed pieces and keeps state between them. Both answer with an Outcome, where incomplete asks for
 * more bytes and the other two settle the request. The early tests fix framing, header and size
 * rules by example, and the later ones hold the two readers against each other, finally on random
 * input. Between them, the body, reply and token helpers are checked on their own.
 */
#include "agents/HookWire.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <random>

using HookWire::Outcome;

namespace {

// Adds only the blank line that ends the head, so each header passed in must bring its own "\r\n".
// Without it the header's line break would be missing and the head would never end.
QByteArray request(const QByteArray& headers, const QByteArray& body = {})
{
    return "POST /claude/stop HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// Path and body are compared only when the outcome is complete, so the other rows leave them
// empty.
struct ParseCase
{
    const char* name;
    QByteArray bytes;
    Outcome outcome;
    QString path;
    QByteArray body;
};

} // namespace

TEST(HookWire, ParsesRequestsAsTheProtocolFramesThem)
{
    const QByteArray atLimit = QByteArray::number(HookWire::kMaxBody);
    // The length decides the outcome as soon as the head has ended: 4194305 is kMaxBody + 1 and is
    // rejected with no body at all, while kMaxBody itself with one byte present is just
    // incomplete. Signs are accepted as long as the value is not negative, so "+2" gives 2 and
    // "-0" gives 0. In "\r\r\n\r\n" the separator starts at the second carriage return, so a
    // search that fails after the first one must not skip past it.
    const ParseCase cases[] = {
        {"length and body", request("Content-Length: 2\r\n", "{}"), Outcome::complete, QStringLiteral("/claude/stop"),
            "{}"},
        {"no length means an empty body", request("Host: x\r\n", "ignored"), Outcome::complete,
            QStringLiteral("/claude/stop"), ""},
        {"bytes past the length are ignored", request("content-length: 3\r\n", "abcdef"), Outcome::complete,
            QStringLiteral("/claude/stop"), "abc"},
        {"body still arriving", request("Content-Length: 10\r\n", "abc"), Outcome::incomplete, {}, {}},
        {"head still arriving", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n", Outcome::incomplete, {}, {}},
        {"largest length waits for its body", request("Content-Length: " + atLimit + "\r\n", "x"), Outcome::incomplete,
            {}, {}},
        {"length one past the limit", request("Content-Length: 4194305\r\n"), Outcome::rejected, {}, {}},
        {"negative length", request("Content-Length: -1\r\n"), Outcome::rejected, {}, {}},
        {"minus zero is zero", request("Content-Length: -0\r\n"), Outcome::complete, QStringLiteral("/claude/stop"),
            ""},
        {"plus sign", request("Content-Length: +2\r\n", "{}"), Outcome::complete, QStringLiteral("/claude/stop"), "{}"},
        {"not a number", request("Content-Length: ten\r\n"), Outcome::rejected, {}, {}},
        {"empty length", request("Content-Length:\r\n"), Outcome::rejected, {}, {}},
        {"hex length", request("Content-Length: 0x10\r\n"), Outcome::rejected, {}, {}},
        {"overflowing length", request("Content-Length: 99999999999999999999999999\r\n"), Outcome::rejected, {}, {}},
        {"length trimmed of spaces and tabs", request("Content-Length: \t 2 \t\r\n", "{}"), Outcome::complete,
            QStringLiteral("/claude/stop"), "{}"},
        {"later length wins", request("Content-Length: 1\r\ncontent-LENGTH: 2\r\n", "{}"), Outcome::complete,
            QStringLiteral("/claude/stop"), "{}"},
        {"single-word request line", "POST\r\n\r\n", Outcome::complete, QStringLiteral("/"), ""},
        {"runs of spaces count as one", "POST    /claude/question   HTTP/1.1\r\n\r\n", Outcome::complete,
            QStringLiteral("/claude/question"), ""},
        {"query kept verbatim", "POST /claude/stop?x=1&y=%2F HTTP/1.1\r\n\r\n", Outcome::complete,
            QStringLiteral("/claude/stop?x=1&y=%2F"), ""},
        {"lone line feeds do not end the head", "POST /x HTTP/1.1\n\n{}", Outcome::incomplete, {}, {}},
        {"nor lone carriage returns", "POST /x HTTP/1.1\r\r\r\r{}", Outcome::incomplete, {}, {}},
        {"a carriage return before the end", "POST /x HTTP/1.1\r\r\n\r\n{}", Outcome::complete, QStringLiteral("/x"),
            ""},
        {"an end cut short", "POST /x HTTP/1.1\r\n\r", Outcome::incomplete, {}, {}},
        {"line feed, then the end", "POST /x HTTP/1.1\n\r\n\r\nContent", Outcome::complete, QStringLiteral("/x"), ""},
        {"empty buffer", "", Outcome::incomplete, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = HookWire::parseRequest(c.bytes);
        EXPECT_EQ(parsed.outcome, c.outcome);
        if (c.outcome == Outcome::complete) {
            EXPECT_EQ(parsed.path, c.path);
            EXPECT_EQ(parsed.body, c.body);
        }
    }
}

TEST(HookWire, HeadersAreLowercasedUntrimmedNamesWithTrimmedValues)
{
    // parseHead() gets the head without its closing blank line, which is why the last header has
    // no line break.
    const auto head = HookWire::parseHead("POST /p HTTP/1.1\r\nX-SARNWICK-TOKEN:\t abc \t\r\nNo colon here\r\n"
                                          "Spaced Name : v\r\nA: 1\r\nA: 2\r\nBad: \xff\xfe");
    EXPECT_EQ(head.headers.value(QStringLiteral("x-sarnwick-token")), QStringLiteral("abc"));
    // The space before the colon stays part of the name. "Spaced Name : v" is therefore filed
    // under "spaced name " and cannot be found as "spaced name".
    EXPECT_EQ(head.headers.value(QStringLiteral("spaced name ")), QStringLiteral("v"));
    EXPECT_FALSE(head.headers.contains(QStringLiteral("spaced name")));
    EXPECT_EQ(head.headers.value(QStringLiteral("a")), QStringLiteral("2"));
    // Neither byte is valid UTF-8, and each becomes one replacement character instead of making
    // the head fail.
    EXPECT_EQ(head.headers.value(QStringLiteral("bad")), QString(2, QChar(0xFFFD)));
    // Six lines follow the request line. The one without a colon is dropped and the two "A" lines
    // share an entry, where the later value wins, which leaves four.
    EXPECT_EQ(head.headers.size(), 4);
    EXPECT_EQ(head.contentLength, 0);
}

TEST(HookWire, HeadThatNeverEndsIsRejectedPastTheLimit)
{
    QByteArray bytes = "POST /x HTTP/1.1\r\nX-Pad: ";
    // Pads to exactly kMaxHead bytes: the text so far is 25 bytes long, so kMaxHead - 25 are
    // added. That is the largest unfinished head still allowed, and the single byte appended
    // further down tips it over.
    bytes += QByteArray(HookWire::kMaxHead - bytes.size(), 'a');
    EXPECT_EQ(HookWire::parseRequest(bytes).outcome, Outcome::incomplete);
    HookWire::Reader reader;
    EXPECT_EQ(reader.feed(bytes), Outcome::incomplete);
    EXPECT_FALSE(reader.hasHead());
    bytes += 'a';
    EXPECT_EQ(HookWire::parseRequest(bytes).outcome, Outcome::rejected);
    EXPECT_EQ(reader.feed("a"), Outcome::rejected);
    // A rejected reader lets go of what it had collected, so a refused client holds no memory
    // through it.
    EXPECT_EQ(reader.buffered(), 0);

    // A head that does end, but past the limit, in one piece.
    const QByteArray whole = bytes + "\r\n\r\n";
    // The separator is present this time but begins at kMaxHead + 1. Finding it must not rescue
    // the request, or the limit would depend on how the bytes happened to be split.
    EXPECT_EQ(HookWire::parseRequest(whole).outcome, Outcome::rejected);
    HookWire::Reader oneGo;
    EXPECT_EQ(oneGo.feed(whole), Outcome::rejected);
}

TEST(HookWire, HeadIsKnownBeforeTheBodyAndNothingIsReservedForItUnasked)
{
    HookWire::Reader reader;
    // The head announces a full 4 MiB body and arrives together with the first two bytes of it.
    // Path and headers must be readable at this point, so that a caller can check the token before
    // it commits memory.
    EXPECT_EQ(reader.feed("POST /claude/stop HTTP/1.1\r\nX-Sarnwick-Token: t\r\nContent-Length: 4194304\r\n\r\nab"),
        Outcome::incomplete);
    ASSERT_TRUE(reader.hasHead());
    EXPECT_EQ(reader.request().path, QStringLiteral("/claude/stop"));
    EXPECT_EQ(reader.request().headers.value(QStringLiteral("x-sarnwick-token")), QStringLiteral("t"));
    EXPECT_LT(reader.capacity(), 64 * 1024); // an unchecked head gets no room for its body
    // Making room for the body is a separate step left to the caller, meant for after the head has
    // been checked. Doing it inside feed() would let any client claim 4 MiB with one short head.
    reader.reserveBody();
    EXPECT_GE(reader.capacity(), HookWire::kMaxBody);
    // Two body bytes came with the head, so kMaxBody - 2 more complete it exactly.
    EXPECT_EQ(reader.feed(QByteArray(HookWire::kMaxBody - 2, 'c')), Outcome::complete);
    EXPECT_EQ(reader.request().body.size(), HookWire::kMaxBody);
}

// reserveBody() is not called here, so the reader also has to grow by itself. It is an
// optimisation for the caller and not a precondition of feed().
TEST(HookWire, LargestBodyIsAcceptedWhateverTheChunkBoundaries)
{
    QByteArray body(HookWire::kMaxBody, 'b');
    // The head takes 76 bytes, which makes 4194380 in all. A chunk of 4194310 thus leaves 70 bytes
    // for a second call, and one of 4194000 leaves 380.
    const QByteArray bytes = request("X-Sarnwick-Token: t\r\nContent-Length: 4194304\r\n", body);
    // Chunk sizes that put boundaries inside the separator and around the 4 MiB mark.
    for (const qsizetype chunk :
        {qsizetype(1 << 20), qsizetype(65536), qsizetype(4194000), qsizetype(4194310), qsizetype(7)}) {
        SCOPED_TRACE(chunk);
        HookWire::Reader reader;
        Outcome outcome = Outcome::incomplete;
        // Stops as soon as the reader settles, so a completion that comes too early is caught by
        // the body size check below.
        for (qsizetype at = 0; at < bytes.size() && outcome == Outcome::incomplete; at += chunk)
            outcome = reader.feed(QByteArrayView(bytes).sliced(at, qMin(chunk, bytes.size() - at)));
        ASSERT_EQ(outcome, Outcome::complete);
        EXPECT_EQ(reader.request().body.size(), HookWire::kMaxBody);
    }
}

TEST(HookWire, BodyIsReadAsAnObjectOrNothing)
{
    EXPECT_EQ(HookWire::readBody(R"({"a":[1,{"b":null}]})"),
        QJsonObject({{QStringLiteral("a"), QJsonArray {1, QJsonObject {{QStringLiteral("b"), QJsonValue()}}}}}));
    // Anything but one clean JSON object gives an empty object: other top-level types, trailing
    // text, invalid UTF-8, 5000 nested arrays, a number too large for a double. A caller cannot
    // tell these from a genuine "{}", so missing fields have to be handled either way.
    for (const QByteArray& bad : {QByteArray(""), QByteArray("[]"), QByteArray("\"text\""), QByteArray("42"),
             QByteArray("{\"a\":1} trailing"), QByteArray("{\"a\":\"\xff\"}"),
             QByteArray(QByteArray(5000, '[') + QByteArray(5000, ']')), QByteArray("{\"a\":1e999}")})
        EXPECT_TRUE(HookWire::readBody(bad).isEmpty()) << bad.left(40).toStdString();
}

TEST(HookWire, ReplyBytesAreExact)
{
    EXPECT_EQ(HookWire::reply("200 OK", {}),
        QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                   "Connection: close\r\n\r\n{}"));
    const QByteArray refused
        = HookWire::reply("403 Forbidden", {{QStringLiteral("error"), QStringLiteral("bad token")}});
    // The length of 21 counts the whole body: 7 bytes for the quoted key, 11 for the quoted text,
    // and three for the colon and braces.
    EXPECT_EQ(refused,
        QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
                   "Connection: close\r\n\r\n{\"error\":\"bad token\"}"));
    // Slashes escaped, other characters as UTF-8, length in bytes.
    const QByteArray body = HookWire::serialize(
        {{QStringLiteral("path"), QStringLiteral("/a/b")}, {QStringLiteral("t"), QString::fromUtf8("é")}});
    // The accented letter takes two bytes, so the body is 26 bytes but 25 characters. A
    // Content-Length taken from the character count would cut off the closing brace.
    EXPECT_EQ(body, QByteArray("{\"path\":\"\\/a\\/b\",\"t\":\"\xc3\xa9\"}"));
    EXPECT_TRUE(HookWire::reply(
        "200 OK", {{QStringLiteral("path"), QStringLiteral("/a/b")}, {QStringLiteral("t"), QString::fromUtf8("é")}})
                    .contains(QByteArray("Content-Length: " + QByteArray::number(body.size()) + "\r\n")));
}

TEST(HookWire, TokenMustMatchExactly)
{
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    const struct
    {
        const char* name;
        // Keys are written in lower case because that is how parseHead() files them;
        // tokenMatches() gets the finished map.
        QHash<QString, QString> headers;
        bool ok;
    } cases[] = {
        {"exact", {{QStringLiteral("x-sarnwick-token"), token}}, true},
        {"upper-case value", {{QStringLiteral("x-sarnwick-token"), token.toUpper()}}, false},
        {"missing", {{QStringLiteral("content-length"), QStringLiteral("2")}}, false},
        {"no headers", {}, false},
        {"prefix", {{QStringLiteral("x-sarnwick-token"), token.left(47)}}, false},
        {"longer", {{QStringLiteral("x-sarnwick-token"), token + QStringLiteral("0")}}, false},
        {"empty", {{QStringLiteral("x-sarnwick-token"), QStringLiteral("")}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HookWire::tokenMatches(c.headers, token), c.ok) << c.name;
    // An empty expected token must match nothing. Otherwise a server without a token would accept
    // a request whose header is empty.
    EXPECT_FALSE(HookWire::tokenMatches({{QStringLiteral("x-sarnwick-token"), QStringLiteral("")}}, QString()));
}

// The reader picks the length and the token out by name as the full parse's
// lowercasing would, also for names only Unicode lowercasing matches ("\u212A" is "k").
TEST(HookWire, ReaderFindsTheLengthAndTokenAsTheFullParseDoes)
{
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef");
    // Each of these is three bytes long where "k" is one, so the token name grows from 16 bytes to
    // 20. A reader that dismissed names by byte length alone would miss a header that the full
    // parse accepts.
    const QByteArray kelvin = "\xe2\x84\xaa";
    const struct
    {
        const char* name;
        QByteArray headers;
        bool tokenOk;
        QByteArray body; // what the length takes of "{}xyz"
    } cases[] = {
        {"as sent", "X-Sarnwick-Token: " + token.toLatin1() + "\r\nContent-Length: 2\r\n", true, "{}"},
        {"any case", "x-SARNWICK-token: " + token.toLatin1() + "\r\ncontent-LENGTH: 3\r\n", true, "{}x"},
        {"unicode k", "X-Sarnwic" + kelvin + "-To" + kelvin + "en: " + token.toLatin1() + "\r\nContent-Length: 4\r\n",
            true, "{}xy"},
        {"space before the colon", "X-Sarnwick-Token : " + token.toLatin1() + "\r\nContent-Length : 2\r\n", false, ""},
        {"same size, other name", "X-Sarnwick-Tokem: " + token.toLatin1() + "\r\nContent-Lengtx: 2\r\n", false, ""},
        {"same size, not ASCII", "X-Sarnwick-Tok\xc3\xa9: " + token.toLatin1() + "\r\nContent-Leng\xc3\xa9: 2\r\n",
            false, ""},
        {"the later wins", "X-Sarnwick-Token: nope\r\nX-SARNWICK-TOKEN: " + token.toLatin1() + "\r\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The five bytes after the head show which length was used: 3 takes "{}x", 4 takes "{}xy",
        // and an unrecognised length header takes nothing.
        const QByteArray bytes = request(c.headers, "{}xyz");
        const auto whole = HookWire::parseRequest(bytes);
        HookWire::Reader reader;
        ASSERT_EQ(reader.feed(bytes), Outcome::complete);
        ASSERT_EQ(whole.outcome, Outcome::complete);
        EXPECT_EQ(reader.body(), c.body);
        EXPECT_EQ(whole.body, c.body);
        // The reader compares against the token's UTF-8 bytes, the full parse against a QString;
        // both must reach the same verdict.
        EXPECT_EQ(reader.tokenMatches(token.toUtf8()), c.tokenOk);
        EXPECT_EQ(HookWire::tokenMatches(whole.headers, token), c.tokenOk);
    }
}

// Thousands of malformed requests, each fed in random pieces: the incremental
// reader must agree with the whole-buffer parse, and every result must be one of
// the three outcomes with a consistent request.
TEST(HookWire, RandomMalformedRequestsNeverCrashOrDisagree)
{
    // Fixed, so a failure can be repeated with the same standard library from the seed and case
    // number in its message.
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    // Takes the list by reference so that an array keeps its size for std::size().
    const auto pick
        = [&](const auto& list) { return list[std::uniform_int_distribution<size_t>(0, std::size(list) - 1)(rng)]; };
    const auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    const auto randomBytes = [&](int n) {
        QByteArray b(n, Qt::Uninitialized);
        for (auto& c : b)
            c = char(std::uniform_int_distribution<int>(0, 255)(rng));
        return b;
    };

    const QByteArray lines[] = {"POST /claude/permission HTTP/1.1", "POST", "", " ", "GET  /  HTTP/1.0",
        "POST /claude/stop?q=1 HTTP/1.1", "\xff\xfe /\xc3 x", "POST /a b c d e"};
    const QByteArray lengths[] = {"0", "2", "17", "-1", "-99999999999999999999", "4194304", "4194305", "abc", "", "1e3",
        " 12 ", "+3", "18446744073709551616", "0x20", "\xff"};
    // Only some of these are proper line ends. The rest glue lines together, end the head too
    // early or leave a separator half finished.
    const QByteArray separators[] = {"\r\n", "\n", "\r", "\r\n\r\n", "", ":\r\n", "\r\n\r"};
    const QByteArray bodies[] = {"{}", "{\"session_id\":\"s\"}", "[1,2]", "\"str\"", "null", "{\"a\":\xff}",
        QByteArray(3000, '[') + QByteArray(3000, ']'), QByteArray(2000, '{'),
        "{\"a\":{\"b\":{\"c\":[true,false,null,1.5e308]}}}", "\xef\xbb\xbf{}"};

    int complete = 0, rejected = 0, incomplete = 0;
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes = pick(lines);
        const int headerCount = std::uniform_int_distribution<int>(0, 4)(rng);
        for (int h = 0; h < headerCount; ++h) {
            bytes += pick(separators);
            // The second draw applies to the remaining 60 percent, so the split is 40 percent
            // lengths, 30 percent tokens and 30 percent noise.
            if (chance(40))
                bytes += "Content-Length: " + pick(lengths);
            else if (chance(50))
                bytes += "X-Sarnwick-Token: " + randomBytes(std::uniform_int_distribution<int>(0, 60)(rng));
            else
                bytes += randomBytes(std::uniform_int_distribution<int>(0, 30)(rng));
        }
        if (!chance(10))
            bytes += pick(separators) + pick(separators);
        bytes += chance(70) ? pick(bodies) : randomBytes(std::uniform_int_distribution<int>(0, 500)(rng));
        // The cut may fall anywhere, even at 0. The loop below then never runs and the outcome
        // stays incomplete, which is also what parseRequest() says of an empty buffer.
        if (chance(20))
            bytes.truncate(std::uniform_int_distribution<qsizetype>(0, bytes.size())(rng));

        HookWire::Reader reader;
        qsizetype consumed = 0;
        Outcome outcome = Outcome::incomplete;
        while (consumed < bytes.size() && outcome == Outcome::incomplete) {
            const qsizetype n = std::uniform_int_distribution<qsizetype>(1, 64)(rng);
            const qsizetype take = qMin(n, bytes.size() - consumed);
            outcome = reader.feed(QByteArrayView(bytes).sliced(consumed, take));
            consumed += take;
        }
        // Only the bytes the reader has seen are compared. It may settle before the end of the
        // buffer, and the full parse must reach the same result from that same prefix.
        const auto whole = HookWire::parseRequest(QByteArrayView(bytes).first(consumed));
        ASSERT_EQ(outcome, whole.outcome) << "seed " << seed << " case " << i;
        // Both read the head with the same search: Qt's general one checks where it ends.
        const qsizetype separator = QByteArrayView(bytes).first(consumed).indexOf("\r\n\r\n");
        if (separator < 0) {
            ASSERT_NE(outcome, Outcome::complete) << "seed " << seed << " case " << i;
        }
        switch (outcome) {
        case Outcome::complete: {
            ++complete;
            // The body starts right after the four separator bytes, and whatever follows its
            // stated length is left out.
            ASSERT_EQ(whole.body, bytes.mid(separator + 4, whole.body.size()));
            ASSERT_EQ(reader.request().path, whole.path);
            ASSERT_EQ(reader.request().body, whole.body);
            ASSERT_EQ(reader.request().headers, whole.headers);
            // Holds even for request lines without a path, such as "POST", because those are given
            // "/".
            ASSERT_FALSE(whole.path.isEmpty());
            ASSERT_LE(whole.body.size(), HookWire::kMaxBody);
            // Works the length out again from the header map, with "0" for a missing header, so
            // that the framing and the reported headers cannot drift apart.
            const auto length = HookWire::parseContentLength(
                whole.headers.value(QStringLiteral("content-length"), QStringLiteral("0")));
            ASSERT_TRUE(length.has_value());
            ASSERT_EQ(whole.body.size(), *length);
            const QJsonObject body = HookWire::readBody(whole.body);
            // Whatever came in, a reply can always be built from it.
            ASSERT_TRUE(HookWire::reply("200 OK", body).startsWith("HTTP/1.1 200 OK\r\n"));
            break;
        }
        case Outcome::rejected:
            ++rejected;
            break;
        case Outcome::incomplete:
            ++incomplete;
            // The feeding loop may end unsettled only when the bytes have run out.
            ASSERT_EQ(consumed, bytes.size());
            break;
        }
    }
    // The generator reaches every outcome.
    EXPECT_GT(complete, 100);
    EXPECT_GT(rejected, 100);
    EXPECT_GT(incomplete, 100);
}
