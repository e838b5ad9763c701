// Shared set-up of the channel tests: the toolkit, the audio engine on its no-sound device, a
// configuration store in a scratch folder, captured log lines and captured message boxes.
#pragma once

#include "TestSupport.h"

#include <bass.h>

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

class wxFileConfig;

struct CapturedBox {
    wxString message;
    wxString caption;
    long style;
};

class AudioFixture {
public:
    AudioFixture();
    ~AudioFixture();

    // A fresh store file, made the global configuration; `content` is its text.
    void NewStore(const std::string &content = "");
    // Reopens the store file as a restarted program would.
    void ReopenStore();
    std::string StoreText();
    // The store file, as written so far (no flush).
    const std::string &StorePath() const { return m_storePath; }

    std::vector<wxString> LogLines() const;
    void ClearLog();
    bool LogHas(const wxString &line) const;

    std::vector<CapturedBox> boxes;

private:
    testsupport::TempDir m_dir;
    std::string m_storePath;
};

// A 440 Hz sine for a stereo 48 kHz stream procedure: `SineProc`, with a `Sine` as its user data.
struct Sine {
    double phase = 0;
    double step = 2 * 3.14159265358979323846 * 440.0 / 48000.0;
    float amplitude = 0.3f;
};
DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user);

// A decode stream that plays a constant value on both channels forever, parked on device 0.
HSTREAM MakeConstantStream(float *value, DWORD rate = 48000);

// Levels and samples of an output's output stream after pulling `seconds` of it.
std::vector<float> PullFrames(DWORD stream, double seconds);
