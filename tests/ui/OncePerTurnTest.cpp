#include "ui/OncePerTurn.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

TEST(OncePerTurn, RequestsOfOneTurnRunOnceOnTheNext)
{
    int runs = 0;
    OncePerTurn turn([&] { ++runs; });
    QObject sender;
    turn.follow(&sender, &QObject::objectNameChanged); // a signal with an argument
    sender.setObjectName(QStringLiteral("a"));
    turn.request();
    sender.setObjectName(QStringLiteral("b"));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(turn.isPending());
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(turn.isPending());
    TestSupport::drainEvents();
    EXPECT_EQ(runs, 1);

    // A later turn's request runs again.
    sender.setObjectName(QStringLiteral("c"));
    TestSupport::drainEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(turn.runs(), 2);
}

TEST(OncePerTurn, ARunNowStandsForTheOneAskedFor)
{
    int runs = 0;
    OncePerTurn turn([&] { ++runs; });
    turn.request();
    turn.now();
    EXPECT_EQ(runs, 1);
    TestSupport::drainEvents();
    EXPECT_EQ(runs, 1);
}

// A rebuild that makes what it follows report back: asked now, it runs again
// after the current run, never inside it; asked for later, on the next turn.
TEST(OncePerTurn, WhatARunAsksForRunsAfterIt)
{
    int depth = 0;
    int deepest = 0;
    int runs = 0;
    std::unique_ptr<OncePerTurn> turn;
    std::function<void(OncePerTurn&)> during;
    turn = std::make_unique<OncePerTurn>([&] {
        deepest = std::max(deepest, ++depth);
        if (++runs == 1)
            during(*turn);
        --depth;
    });

    during = [](OncePerTurn& t) {
        t.now();
        t.now();
    };
    turn->now();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(deepest, 1);
    TestSupport::drainEvents();
    EXPECT_EQ(runs, 2);

    runs = 0;
    during = [](OncePerTurn& t) { t.request(); };
    turn->now();
    EXPECT_EQ(runs, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(deepest, 1);
}

// A change the user makes in a view: it is in place when the run sees it, and
// the signals it sends meanwhile ask for no second run.
TEST(OncePerTurn, ARunAfterAChangeSeesItAndStandsForWhatItAskedFor)
{
    QObject sender;
    QStringList seen;
    OncePerTurn turn([&] { seen << sender.objectName(); });
    turn.follow(&sender, &QObject::objectNameChanged);
    turn.nowAfter([&] {
        sender.setObjectName(QStringLiteral("a"));
        sender.setObjectName(QStringLiteral("b"));
        EXPECT_TRUE(seen.isEmpty());
    });
    EXPECT_EQ(seen, QStringList {QStringLiteral("b")});
    TestSupport::drainEvents();
    EXPECT_EQ(seen, QStringList {QStringLiteral("b")});
    EXPECT_EQ(turn.runs(), 1);
}

TEST(OncePerTurn, NothingRunsOnceItIsGone)
{
    auto runs = std::make_shared<int>(0);
    auto turn = std::make_unique<OncePerTurn>([runs] { ++*runs; });
    QObject sender;
    turn->follow(&sender, &QObject::objectNameChanged);
    sender.setObjectName(QStringLiteral("a"));
    ASSERT_TRUE(turn->isPending());
    turn.reset();
    sender.setObjectName(QStringLiteral("b"));
    TestSupport::drainEvents();
    EXPECT_EQ(*runs, 0);
}
