// Claude's verdict: read once from its word, shown through one table, and
// stored exactly as it was given.
#include "reviews/ReviewVerdict.h"

#include "reviews/ReviewRecord.h"
#include "reviews/ReviewText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Kind = ReviewVerdict::Kind;
using Tint = ReviewVerdict::Tint;

} // namespace

TEST(ReviewVerdictTest, AWordIsReadExactlyAndAnyOtherIsKeptAsGiven)
{
    const struct
    {
        QString word;
        Kind kind;
        const char* label;
        const char* mark;
        Tint tint;
        const char* event;
    } cases[] = {
        {QStringLiteral("approve"), Kind::approve, "Approve", "approve", Tint::positive, "APPROVE"},
        {QStringLiteral("request_changes"), Kind::requestChanges, "Request changes", "request changes", Tint::caution,
            "REQUEST_CHANGES"},
        {QStringLiteral("comment"), Kind::comment, "Comment", "comment", Tint::neutral, "COMMENT"},
        // Words are matched as claude wrote them: any other reads as a comment.
        {QStringLiteral("Approve"), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QStringLiteral("APPROVE"), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QStringLiteral(" approve"), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QStringLiteral("request changes"), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QStringLiteral("approve") + QChar(0), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QString(), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QStringLiteral("LGTM \U0001F44D"), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
        {QString(100000, u'a'), Kind::other, "Comment", "comment", Tint::neutral, "COMMENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.left(40).toStdString());
        const ReviewVerdict v = c.word;
        EXPECT_EQ(v.kind(), c.kind);
        EXPECT_EQ(v.word(), c.word);
        EXPECT_EQ(v.look().label, QString::fromLatin1(c.label));
        EXPECT_EQ(v.look().mark, QString::fromLatin1(c.mark));
        EXPECT_EQ(v.look().tint, c.tint);
        EXPECT_EQ(ReviewText::event(v), QString::fromLatin1(c.event));
        // A verdict made from its kind is the one read from its word.
        if (c.kind != Kind::other)
            EXPECT_EQ(ReviewVerdict(c.kind), v);
        else
            EXPECT_NE(ReviewVerdict(Kind::comment), v);
    }
    // Each verdict claude may give has its own word, label, tint and event.
    QSet<QString> words, labels, events;
    QSet<Tint> tints;
    for (const ReviewVerdict::Look& look : ReviewVerdict::looks()) {
        words.insert(look.word);
        labels.insert(look.label);
        events.insert(look.event);
        tints.insert(look.tint);
        EXPECT_EQ(ReviewVerdict(look.word).kind(), look.kind);
        EXPECT_EQ(ReviewVerdict::ofEvent(look.event).kind(), look.kind);
    }
    EXPECT_EQ(words.size(), 3);
    EXPECT_EQ(labels.size(), 3);
    EXPECT_EQ(events.size(), 3);
    EXPECT_EQ(tints.size(), 3);
    // An event GitHub does not take from us posts as a comment.
    for (const char* event : {"approve", "", "DISMISS", "APPROVE "})
        EXPECT_EQ(ReviewVerdict::ofEvent(QString::fromLatin1(event)).kind(), Kind::comment) << event;
}

// Runs stored by earlier versions, verdicts claude made up included, read back
// and write out byte for byte.
TEST(ReviewVerdictTest, StoredRunsReadBackAndWriteOutUnchanged)
{
    const auto stored = [](const QByteArray& key, const QByteArray& word) -> QByteArray {
        return "\"" + key + "\":{\"headSHA\":\"abc\",\"model\":\"sonnet\",\"number\":42,\"prID\":\"" + key
            + "\",\"repo\":\"acme/tools\",\"sessionID\":\"0b6d2f9e-31c4-4a57-8a5e-6f3d9c1e2b70\",\"started\":799322400,"
              "\"state\":{\"done\":{\"_0\":{\"brief\":\"Fine.\",\"issues\":[{\"file\":\"a.cpp\",\"line\":7,\"note\":"
              "\"Nit.\",\"severity\":\"low\"}],\"verdict\":\""
            + word + "\"}}},\"title\":\"Add retries\"}";
    };
    const QByteArray bytes = "{" + stored("PR_1", "approve") + "," + stored("PR_2", "request_changes") + ","
        + stored("PR_3", "comment") + "," + stored("PR_4", "Approve") + "," + stored("PR_5", "") + ","
        + stored("PR_6", "LGTM \xF0\x9F\x91\x8D") + "," + stored("PR_7", "\\u0000x") + "}";
    const auto runs = ReviewRecord::decodeStored(bytes);
    ASSERT_EQ(runs.size(), 7);
    EXPECT_EQ(runs.value(QStringLiteral("PR_2")).state.verdict->verdict.kind(), Kind::requestChanges);
    EXPECT_EQ(runs.value(QStringLiteral("PR_4")).state.verdict->verdict.kind(), Kind::other);
    EXPECT_EQ(runs.value(QStringLiteral("PR_6")).state.verdict->verdict.word(), QStringLiteral("LGTM \U0001F44D"));
    EXPECT_EQ(ReviewRecord::encodeStored(runs), bytes);
    EXPECT_EQ(ReviewRecord::encodeStored(ReviewRecord::kept(runs)), bytes);
}
