// The main of every test binary: under scripts/test a skipped test makes the binary fail.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (testsupport::ServicesRequired() && unit.skipped_test_count() > 0) {
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo& test = *suite.GetTestInfo(j);
                if (test.result()->Skipped())
                    std::fprintf(stderr, "%s.%s skipped, which no test may under scripts/test\n", suite.name(),
                                 test.name());
            }
        }
        result = 1;
    }
    return result;
}
