// Shared set-up of the streaming module tests: the engine, a dummy hardware output playing a sine,
// an eventset database, and the message boxes recorded instead of shown.
#pragma once

#include "GuiTestSupport.h"
#include "TestSupport.h"

#include "bass.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <vector>

class qbrAudioOutput;

namespace streamtest {

struct Box {
    wxString text, caption;
    bool remote = false; // raised while remote input was handled
};

class StreamingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A dummy output whose mix is a sine; its watchdog pulls it while the event loop runs.
    qbrAudioOutput* AddOutput(const wxString& caption, double freq = 440.0);
    void RemoveOutputs();
    bool HasBox(const wxString& text);

    testsupport::TempDir dir;
    wxFrame* frame = nullptr;
    std::vector<Box> boxes;
    std::vector<HSTREAM> sines;
};

// A free TCP port on loopback.
int FreePort();

} // namespace streamtest
