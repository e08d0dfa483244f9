#include "platform/Descriptors.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/resource.h>

TEST(Descriptors, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const auto restore = qScopeGuard([own] { ::setrlimit(RLIMIT_NOFILE, &own); });
    ASSERT_GT(own.rlim_max, rlim_t(128)) << "the hard limit leaves no room to lower the soft one";
    // As desktop sessions start programs: a low soft limit under a higher hard one.
    const rlimit low {128, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(Descriptors::limit(), 128);
    const qint64 hard = own.rlim_max == RLIM_INFINITY ? qint64(1) << 20 : qint64(own.rlim_max);
    EXPECT_EQ(Descriptors::raiseLimit(), hard);
    EXPECT_EQ(Descriptors::limit(), hard);
    rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_max, own.rlim_max); // the hard limit itself is left alone
    // Already at the hard limit: nothing changes.
    EXPECT_EQ(Descriptors::raiseLimit(), hard);
}
