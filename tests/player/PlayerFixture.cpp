/*
 * Runs the player in a test process without a user: it starts wxWidgets and BASS once, then gives
 * each playback test a virtual bus connected to a dummy output. Tests make interleaved stereo
 * samples with the generators, store them with WriteWav and read the rendered result back with
 * Hear. No event loop runs by itself, so timer steps and queued events happen when a test calls
 * Tick or Deliver. Log lines go to a list in memory that is shared by the whole process, so a test
 * that looks for a line clears the list first.
 */
#include "PlayerFixture.h"

#include "QuenbarApp.h"
#include "QuenbarAudio.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>

namespace playertest {

namespace {

// Guards g_logLines: MemoryLog appends, LogLines copies and ClearLog empties under this lock.
std::mutex g_logLock;
std::vector<std::string> g_logLines;

// Keeps every log line in memory; the GUI log would open message boxes.
class MemoryLog : public wxLog {
protected:
    // Drops the level and keeps the text as UTF-8, so tests can search it with plain strings.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        g_logLines.push_back(msg.utf8_string());
    }
};

class WxEnvironment : public ::testing::Environment {
public:
    // The order matters: the toolkit first, then the log target, and the audio engine last so that
    // its start-up messages are caught too.
    void SetUp() override
    {
        // Created here and not as a plain member, because its constructor starts the toolkit and
        // the environment object is already built before main runs.
        m_init = new wxInitializer;
        ASSERT_TRUE(m_init->IsOk()) << "the toolkit needs a display (run under xvfb-run)";
        // SetActiveTarget hands back the previous target, which then belongs to the caller and has
        // to be deleted.
        delete wxLog::SetActiveTarget(new MemoryLog);
        wxLog::SetLogLevel(wxLOG_Max);
        wxLog::SetVerbose(true);
        // A modal box would wait for a click that never comes, so audio messages are swallowed.
        SetAudioMessageBox([](const wxString&, const wxString&, long) {});
        wxGetApp().InitBass();
    }
    void TearDown() override
    {
        // Takes the MemoryLog out and deletes it while the toolkit is still up.
        delete wxLog::SetActiveTarget(nullptr);
        delete m_init;
    }

private:
    wxInitializer* m_init = nullptr;
};

// The variable exists for its initializer, which registers the environment before the tests start.
// GoogleTest takes ownership of the object.
const auto* const kWx = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Writes the low byte first, as RIFF wants, whatever the byte order of the machine: 0x1234 becomes
// 34 12.
void Put16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

void Put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// ID3 frame sizes have the high byte first, unlike the RIFF fields around them.
void Put32BigEndian(std::string& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// One ID3v2.3 text frame, ISO-8859-1.
void PutTextFrame(std::string& out, const char* id, const std::string& text)
{
    out += id;
    // The size counts the encoding byte as well as the text, so "Song" gives 5.
    Put32BigEndian(out, uint32_t(1 + text.size()));
    // Two flag bytes and the encoding byte 0 for ISO-8859-1. The length is explicit because a C
    // string would end at the first zero.
    out += std::string("\0\0\0", 3);
    out += text;
}

} // namespace

// Builds the whole stereo file in memory, since the sizes in the headers come before the data they
// describe. Without a title and an artist no tag chunk is written.
void WriteWav(const std::string& path, const std::vector<float>& interleaved, int rate, bool int16, const Tags& tags)
{
    const int channels = 2;
    const int bytesPerSample = int16 ? 2 : 4;
    std::string data;
    data.reserve(interleaved.size() * bytesPerSample);
    for (float v : interleaved) {
        if (int16) {
            // Full scale is 32768, one more than int16 can hold: 1.0 gives 32768 and is cut to
            // 32767, -1.0 gives -32768 and 0.5 gives 16384.
            const long s = std::lround(std::clamp(v, -1.0f, 1.0f) * 32768.0f);
            Put16(data, uint16_t(int16_t(std::clamp<long>(s, -32768, 32767))));
        } else {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            Put32(data, bits);
        }
    }

    // Tags go into an "id3 " chunk holding an ID3v2 tag.
    std::string info;
    if (!tags.title.empty() || !tags.artist.empty()) {
        std::string frames;
        if (!tags.title.empty())
            PutTextFrame(frames, "TIT2", tags.title);
        if (!tags.artist.empty())
            PutTextFrame(frames, "TPE1", tags.artist);
        const uint32_t n = uint32_t(frames.size());
        std::string tag = std::string("ID3\x03\0\0", 6);
        // The tag size uses only 7 bits of each byte, high part first, and leaves out the 10-byte
        // header. A size of 200 is written as 00 00 01 48, since 128 + 72 = 200.
        for (int shift : {21, 14, 7, 0})
            tag.push_back(char((n >> shift) & 0x7F));
        tag += frames;
        // RIFF chunks start at even offsets. The padding byte is counted in the chunk size but not
        // in the tag's own size.
        if (tag.size() % 2)
            tag.push_back('\0');
        info = "id3 ";
        Put32(info, uint32_t(tag.size()));
        info += tag;
    }

    std::string fmt;
    // Format 1 is integer PCM, 3 is IEEE float.
    Put16(fmt, int16 ? 1 : 3);
    Put16(fmt, channels);
    Put32(fmt, rate);
    Put32(fmt, rate * channels * bytesPerSample);
    Put16(fmt, channels * bytesPerSample);
    Put16(fmt, bytesPerSample * 8);

    std::string file = "RIFF";
    // Counts everything after this field: "WAVE", two chunk headers of 8 bytes and the contents;
    // info already includes its own header. For 100 untagged 16-bit frames that is 4 + 8 + 16 + 8
    // + 400 = 436.
    Put32(file, uint32_t(4 + 8 + fmt.size() + 8 + data.size() + info.size()));
    file += "WAVE";
    file += "fmt ";
    Put32(file, uint32_t(fmt.size()));
    file += fmt;
    file += "data";
    Put32(file, uint32_t(data.size()));
    file += data;
    file += info;
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}

std::vector<float> Silence(size_t frames)
{
    return std::vector<float>(frames * 2, 0.0f);
}

std::vector<float> Constant(size_t frames, float left, float right)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    return out;
}

// A cosine starts at its peak, so the very first frame already has the full amplitude.
std::vector<float> Tone(size_t frames, float amplitude, double hz)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const float v = amplitude * float(std::cos(2.0 * M_PI * hz * double(i) / kRate));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Gives each frame its own value, so a test can tell from a sample which source frame it hears:
// left * scale - 1 is the frame number. With first 100 and scale 1000 the ramp starts at 0.101.
// The added 1 keeps frame 0 apart from silence, and the negated right side shows swapped channels.
std::vector<float> Ramp(size_t frames, size_t first, float scale)
{
    std::vector<float> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = float(first + i + 1) / scale;
        out[2 * i + 1] = -out[2 * i];
    }
    return out;
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<float> Pull(DWORD handle, size_t frames)
{
    std::vector<float> out(frames * 2);
    // The result is a byte count, or -1 as a DWORD on failure. The vector is cut to what really
    // came, and is empty after an error.
    const DWORD got = BASS_ChannelGetData(handle, out.data(), DWORD(frames * kBytesPerFrame));
    out.resize(got == DWORD(-1) ? 0 : got / sizeof(float));
    return out;
}

// Listens on a frame that is never shown. Each event adds one entry to both lists, so equal
// indexes belong together, and onEvent runs afterwards and finds its own event already recorded.
EventLog::EventLog()
{
    m_frame = new wxFrame(nullptr, wxID_ANY, "player events");
    m_frame->Bind(EVT_BASSPLAYER, [this](wxCommandEvent& event) {
        kinds.push_back(event.GetString().utf8_string());
        objects.push_back(event.GetEventObject());
        if (onEvent)
            onEvent(event);
    });
}

EventLog::~EventLog()
{
    m_frame->Destroy();
    // Destroy() only schedules deletion; run it now so frames do not pile up between tests.
    wxTheApp->ProcessIdle();
}

// Queued events wait until this call, so a test decides when the player's events arrive.
void EventLog::Deliver()
{
    wxTheApp->ProcessPendingEvents();
}

// The output has to be in the application's list before the bus connects, because the bus names it
// by index, here the last one. Failures are reported with EXPECT, as ASSERT cannot be used in a
// constructor.
PlaybackTest::PlaybackTest()
{
    PellwickWXApp& app = wxGetApp();
    output = new qbrAudioOutput("Dummy");
    app.m_hardwareOutputs.push_back(output);
    mixerChannelConfig config;
    config.driver = "dummy";
    config.uuid = "dummy";
    config.caption = "Dummy";
    config.samplerate = kRate;
    EXPECT_TRUE(output->Init(config, true));
    bus = new outputVirtual("bus");
    EXPECT_TRUE(bus->ConnectOutput(unsigned(app.m_hardwareOutputs.size() - 1)));
    // The links of a new chain fade in over their first frames; get past that before anything plays.
    Hear(4096);
}

// The bus goes first, while the output it is connected to still exists. The output then leaves the
// application's list before it is deleted, so the list never holds a dead pointer.
PlaybackTest::~PlaybackTest()
{
    PellwickWXApp& app = wxGetApp();
    delete bus;
    app.m_hardwareOutputs.erase(std::remove(app.m_hardwareOutputs.begin(), app.m_hardwareOutputs.end(), output),
                                app.m_hardwareOutputs.end());
    delete output;
}

std::vector<float> PlaybackTest::Hear(size_t frames)
{
    return Pull(output->GetOutputStream(), frames);
}

// Calls the timer handler directly, so time steps do not depend on the clock. The static timer is
// never started; the event's constructor just needs one.
void Tick(bassplayer& player)
{
    static wxTimer timer;
    wxTimerEvent event(timer);
    player.OnTimer(event);
}

std::unique_ptr<bassplayer> PlayerTest::NewPlayer(outputVirtual* bus)
{
    return std::make_unique<bassplayer>(m_events.window(), bus);
}

std::vector<std::string> LogLines()
{
    // Flushing may call MemoryLog, which takes the same lock, so it has to come before the lock or
    // this thread would block itself.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(g_logLock);
    return g_logLines;
}

void ClearLog()
{
    // Messages still waiting are flushed first; otherwise they would turn up in the list after it
    // was cleared.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(g_logLock);
    g_logLines.clear();
}

bool LogContains(const std::string& text)
{
    for (const auto& line : LogLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace playertest
