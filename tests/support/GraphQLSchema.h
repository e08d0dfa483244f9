#pragma once

// GraphQL documents with their variables checked against GitHub's published
// schema (tests/github/schema, installed by scripts/install-deps) with node.
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace TestSupport {

inline QString graphQLSchemaDir()
{
    return QDir::cleanPath(QStringLiteral(QUORBEL_TEST_SUPPORT_DIR) + QStringLiteral("/../github/schema"));
}

// One line per document of {"name", "query", "variables"}: "<name>: ok" or the
// first error; fails the test when the checker or the schema is missing.
inline QStringList checkGraphQL(const QJsonArray& documents)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    EXPECT_FALSE(node.isEmpty()) << "node is missing: run scripts/install-deps";
    EXPECT_TRUE(QFile::exists(graphQLSchemaDir() + QStringLiteral("/node_modules/@octokit/graphql-schema/schema.json")))
        << "GitHub's schema is missing: run scripts/install-deps";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("documents.json"));
    EXPECT_TRUE(writeFile(file, QJsonDocument(documents).toJson()));
    QProcess check;
    check.start(node, {graphQLSchemaDir() + QStringLiteral("/validate.mjs"), file});
    EXPECT_TRUE(check.waitForFinished(120'000));
    const QStringList lines = QString::fromUtf8(check.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), documents.size()) << check.readAllStandardError().toStdString();
    return lines;
}

} // namespace TestSupport
