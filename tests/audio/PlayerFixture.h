#pragma once

#include "audio/BassPlayer.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <string>
#include <vector>

inline void PrintTo(const wxString& text, std::ostream* os)
{
    *os << '"' << text.utf8_string() << '"';
}

namespace playertest {

// Interleaved stereo float frames at this rate; the buses mix at the same rate, so samples pass unchanged.
constexpr int kRate = 96000;
constexpr int kBytesPerFrame = 8;

using Tags = testsupport::WavTags;

using testsupport::WriteWav;

// Signal builders (stereo, interleaved).
std::vector<float> Silence(size_t frames);
std::vector<float> Constant(size_t frames, float left, float right);
// A sine of the given amplitude; the first sample of each channel is at the crest so it is loud at once.
std::vector<float> Tone(size_t frames, float amplitude, double hz = 1000.0);
// Each frame carries its own index (left = index / scale, right = -left): a gap or a jump shows in the samples.
std::vector<float> Ramp(size_t frames, size_t first = 0, float scale = 1e6f);
std::vector<float> Join(std::initializer_list<std::vector<float>> parts);

// Reads up to `frames` frames from a decode stream or mixer.
std::vector<float> Pull(DWORD handle, size_t frames);

// Records the kinds of the player events that reach one window.
class EventLog {
public:
    EventLog();
    ~EventLog();
    wxWindow* window() const { return m_frame; }
    std::vector<std::string> kinds;
    std::vector<wxObject*> objects;
    // Runs after an event has been recorded (for example to destroy the player).
    std::function<void(const wxCommandEvent&)> onEvent;
    // Delivers queued events (those the workers post).
    void Deliver();

private:
    wxFrame* m_frame;
};

// Every test of this binary: a fresh scratch folder and an event log.
class PlayerTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return m_dir / name; }
    std::unique_ptr<bassplayer> NewPlayer(outputVirtual* bus = nullptr);

    testsupport::TempDir m_dir;
    EventLog m_events;
};

// A bus routed to a dummy output at the files' rate; tests pull the output by hand.
class PlaybackTest : public PlayerTest {
protected:
    PlaybackTest();
    ~PlaybackTest() override;
    // What the output plays next.
    std::vector<float> Hear(size_t frames);

    qbrAudioOutput* output = nullptr;
    outputVirtual* bus = nullptr;
};

// Runs the work that players posted to the GUI thread, as the toolkit's event loop would.
void RunPosted();

// Log lines written so far in this binary (status, warnings and errors), newest last.
std::vector<std::string> LogLines();
void ClearLog();
bool LogContains(const std::string& text);

} // namespace playertest
