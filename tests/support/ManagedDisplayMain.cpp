// Entry point of test binaries whose cases need a window manager: every run (one case under CTest)
// gets a display of its own with openbox on it, before the toolkit opens the display.
#include "ManagedDisplay.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<testsupport::ManagedDisplay> display;
    if (!testing::GTEST_FLAG(list_tests)) {
        display = std::make_unique<testsupport::ManagedDisplay>();
        if (!display->Ready()) {
            std::fprintf(stderr, "%s\n", display->Problem().c_str());
            return 1;
        }
        setenv("DISPLAY", display->Name().c_str(), 1);
        unsetenv("XAUTHORITY");
    }
    return testsupport::RunAllTests();
}
