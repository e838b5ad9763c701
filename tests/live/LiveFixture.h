#pragma once

#include "GuiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/string.h>

#include <memory>
#include <ostream>
#include <vector>

class PellwickWXframeMain;
class QuenbarModule;
class outputVirtual;
class qbrAudioOutput;

inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace livetest {

// The dummy output mixes at this rate, as the buses do, so samples pass unchanged.
constexpr int kRate = 96000;
constexpr size_t kMs = kRate / 1000;

// A main window with a loaded (in-memory) eventset, a dummy output the tests pull by hand, and
// buses that each play a constant level on their left and right channel.
class LiveTest : public ::testing::Test {
protected:
    LiveTest();
    ~LiveTest() override;
    void SetUp() override;
    void TearDown() override;

    // A bus added as a playing module adds its own; it plays `left` and `right` from then on.
    outputVirtual* AddBus(const wxString& caption, float left, float right);
    void RemoveBus(outputVirtual* bus);
    // A module as the main window makes one: constructed on the module area, then its settings loaded.
    template <typename Module>
    Module* NewModule(int instance = 1)
    {
        auto* module = new Module(host, instance);
        modules.push_back(module);
        EXPECT_TRUE(module->LoadSettings());
        return module;
    }
    void DeleteModule(QuenbarModule* module);

    // What the output plays next, interleaved stereo.
    std::vector<float> Hear(size_t frames);
    // The mean of the left and right channel over the next `frames` frames.
    std::pair<float, float> Level(size_t frames = 10 * kMs);
    // Handles the queued channel events, as the event loop would.
    void Deliver();

    // Rows of `key` in the eventset, as "name=value" in row order.
    std::vector<std::string> Rows(const wxString& key);
    void AddRow(const wxString& key, const wxString& name, const wxString& value);

    PellwickWXframeMain* main = nullptr;
    wxFrame* host = nullptr;
    qbrAudioOutput* output = nullptr;
    std::vector<QuenbarModule*> modules;
    std::vector<outputVirtual*> buses;

private:
    struct Source;
    std::vector<std::unique_ptr<Source>> sources;
};

float MeanOf(const std::vector<float>& samples, size_t channel, size_t from, size_t to);

} // namespace livetest
