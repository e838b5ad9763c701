// The main of every test binary: under scripts/test a skipped test makes the binary fail.
#include "TestSupport.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::RunAllTests();
}
