/*
 * Starts the toolkit, the log capture and the audio engine once for the test program, and gives
 * each test its own configuration store and list of message boxes. The environment is registered
 * before main runs, so an AudioFixture may be created only while tests run. Captured log lines are
 * shared by all fixtures under one mutex, and a new fixture clears them. Channels live in the
 * application's lists, which the fixture's destructor empties. Decode streams made here give audio
 * only when something pulls it, as PullFrames does.
 */
#include "AudioTestEnvironment.h"

#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_init = new wxInitializer;
        ASSERT_TRUE(m_init->IsOk());
        // SetActiveTarget hands back the old target, which the caller then owns. The capture is in
        // place before InitBass so that the engine's start-up lines are caught too.
        delete wxLog::SetActiveTarget(new CaptureTarget);
        wxGetApp().InitBass();
    }
    void TearDown() override
    {
        // Configuration and log target go before the toolkit they are built on.
        delete wxConfigBase::Set(nullptr);
        delete wxLog::SetActiveTarget(nullptr);
        delete m_init;
    }

    class CaptureTarget : public wxLog {
    protected:
        void DoLogRecord(wxLogLevel, const wxString &msg, const wxLogRecordInfo &) override
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Lines().push_back(msg);
        }
    };

    static std::mutex &Mutex()
    {
        // Made on first use, so it does not matter in which order the globals of the different
        // source files are set up.
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<wxString> &Lines()
    {
        static std::vector<wxString> lines;
        return lines;
    }

private:
    wxInitializer *m_init = nullptr;
};

const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Reads the value through the pointer on each pull: the caller's float must live as long as the
// stream is pulled. Returning the full length keeps the stream from ending.
DWORD ConstantProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    const float value = *static_cast<float *>(user);
    float *samples = static_cast<float *>(buffer);
    for (DWORD i = 0; i < length / sizeof(float); ++i)
        samples[i] = value;
    return length;
}

} // namespace

AudioFixture::AudioFixture()
{
    SetAudioMessageBox([this](const wxString &message, const wxString &caption, long style) {
        boxes.push_back({message, caption, style});
    });
    NewStore();
    ClearLog();
}

AudioFixture::~AudioFixture()
{
    // An input can stand in both lists. Merging them without duplicates makes sure each is deleted
    // once.
    PellwickWXApp &app = wxGetApp();
    // Leave no channel behind for the next test. Inputs are buses too once they are registered.
    for (qbrAudioInput *input : app.m_hardwareInputs)
        if (std::find(app.m_buses.begin(), app.m_buses.end(), input) == app.m_buses.end())
            app.m_buses.push_back(input);
    app.m_hardwareInputs.clear();
    while (!app.m_buses.empty()) {
        delete app.m_buses.back();
        app.m_buses.pop_back();
    }
    app.m_previewBus = nullptr;
    while (!app.m_hardwareOutputs.empty()) {
        delete app.m_hardwareOutputs.back();
        app.m_hardwareOutputs.pop_back();
    }
    SetAudioMessageBox(nullptr);
    delete wxConfigBase::Set(nullptr);
}

void AudioFixture::NewStore(const std::string &content)
{
    m_storePath = m_dir / "Quenbar5.conf";
    testsupport::WriteFile(m_storePath, content);
    ReopenStore();
}

void AudioFixture::ReopenStore()
{
    // Flushed before the new object reads the file, or unsaved changes would be missing from it.
    if (wxConfigBase *old = wxConfigBase::Set(nullptr)) {
        old->Flush();
        delete old;
    }
    wxConfigBase::Set(new wxFileConfig("Quenbar5", "Pellwick", m_storePath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE));
}

std::string AudioFixture::StoreText()
{
    wxConfigBase::Get()->Flush();
    return testsupport::ReadFile(m_storePath);
}

std::vector<wxString> AudioFixture::LogLines() const
{
    // Flush first, then lock: delivering pending lines takes this same mutex.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(WxEnvironment::Mutex());
    return WxEnvironment::Lines();
}

void AudioFixture::ClearLog()
{
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(WxEnvironment::Mutex());
    WxEnvironment::Lines().clear();
}

bool AudioFixture::LogHas(const wxString &line) const
{
    for (const wxString &l : LogLines()) {
        if (l == line)
            return true;
    }
    return false;
}

HSTREAM MakeConstantStream(float *value, DWORD rate)
{
    HSTREAM stream = BASS_StreamCreate(rate, 2, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, &ConstantProc, value);
    BASS_ChannelSetDevice(stream, 0);
    return stream;
}

std::vector<float> PullFrames(DWORD stream, double seconds)
{
    const QWORD bytes = BASS_ChannelSeconds2Bytes(stream, seconds);
    std::vector<float> samples(static_cast<size_t>(bytes / sizeof(float)));
    const DWORD got = BASS_ChannelGetData(stream, samples.data(), static_cast<DWORD>(bytes));
    // BASS reports failure as -1, which as a size would be huge. A short read is cut to what
    // arrived.
    if (got == static_cast<DWORD>(-1))
        return {};
    samples.resize(got / sizeof(float));
    return samples;
}

DWORD SineProc(HSTREAM, void *buffer, DWORD length, void *user)
{
    auto *sine = static_cast<Sine *>(user);
    float *samples = static_cast<float *>(buffer);
    // The phase is kept in the user data, so successive blocks join without a jump.
    for (DWORD frame = 0; frame < length / (2 * sizeof(float)); ++frame) {
        const float v = sine->amplitude * static_cast<float>(std::sin(sine->phase));
        sine->phase += sine->step;
        samples[2 * frame] = samples[2 * frame + 1] = v;
    }
    return length;
}
