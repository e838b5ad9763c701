#pragma once

#include <chrono>
#include <map>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A fresh folder below the test scratch folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Environment changes for a child: a value sets the variable, nullopt-like "\x01" unsets it.
using Environment = std::map<std::string, std::string>;
constexpr const char* kUnset = "\x01";

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs argv to its end (or kills it after `timeout`, scaled) and collects both outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A child left running; its output goes to files in the given folder.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const Environment& env, const std::string& outputDir);
    ~BackgroundProcess();

    // Sends `signal` and waits up to `timeout` for the exit; returns the exit code, or -1.
    int Stop(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool Running();
    pid_t pid() const { return m_pid; }
    // The wait status (as waitpid gives it) once Running() saw the process end; -1 until then.
    int status() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// An eventset path of exactly `length` bytes (at least 240) below `base`, its folders made; no name in it
// is longer than a file system allows.
std::string EventsetPathOfLength(const std::string& base, size_t length);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Ways a show's folder goes away while the show is open: removed, or renamed.
struct FolderGone {
    const char* name;
    std::function<void(const std::string& folder)> remove;
};
std::vector<FolderGone> WaysAFolderGoes();
// Ogg Vorbis whose identification header claims another rate and channel count: the first page changed
// and its checksum fixed, everything else as it was. Empty when `ogg` does not start with that header.
std::string WithVorbisHeader(std::string ogg, uint32_t rate, int chans);
std::vector<std::string> SplitLines(const std::string& text);

// True when scripts/test runs the tests (QUENBAR_TEST_STRICT=1): every service it starts must then be
// there, so a test that would skip for a missing one fails instead.
bool ServicesRequired();
// RUN_ALL_TESTS for the mains of the test binaries: under scripts/test a skipped test fails the binary.
int RunAllTests();
// The services scripts/test starts; empty or false when absent.
std::string PulseSink();   // the PulseAudio null sink's name
std::string JackServer();  // the dummy JACK server's name
bool HaveDisplay();
bool HaveDebianVstPlugins(); // the packaged plug-ins some effect tests load

// The factor every time limit of a state wait is stretched by: QUENBAR_TEST_TIME_SCALE (at least 1),
// which scripts/test raises on a busy or small machine.
double TimeScale();
// `limit` stretched by TimeScale().
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

// Polls `predicate` until it holds or `timeout` (scaled) passes.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
        if (predicate())
            return true;
        struct timespec ts{0, 20 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return predicate();
}

struct WavTags {
    std::string title;
    std::string artist;
};

// Writes a stereo WAV file of interleaved samples: 32-bit float, or 16-bit integer when `int16` is set;
// title and artist go into an ID3v2 tag in an "id3 " chunk.
void WriteWav(const std::string& path, const std::vector<float>& interleaved, int rate, bool int16 = false,
              const WavTags& tags = {});

// A 16-bit stereo PCM WAV file of a sine tone, for tests that need a file the engine decodes.
void WriteToneWav(const std::string& path, double seconds = 0.5, int rate = 44100, double frequency = 440.0,
                  double amplitude = 0.5);

// A sine tone like WriteToneWav's in the format that the extension of `path` names (FLAC, Opus ...), made by
// ffmpeg; false when ffmpeg failed.
bool WriteEncodedTone(const std::string& path, double seconds = 0.5);

// A 16-bit stereo WAV file of `seconds` of silence whose samples are a hole in the file: long files
// cost no time to write and no disk space.
void WriteSilentWav(const std::string& path, unsigned seconds, int rate = 44100);

// A port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort();
int FreeTcpPort();

// Where tests may leave files for a person to look at (screenshots).
std::string ArtifactsDir();

// What the sqlite3 command prints for `sql` on `database`; a failing command fails the test.
std::string Sqlite(const std::string& database, const std::string& sql);
// The database's dump with its lines sorted: a save re-inserts rows, so only their order may change.
std::string SortedDump(const std::string& database);

// The raw 32-bit float samples of a file (whole samples only), as a recorder writes them.
std::vector<float> ReadRawFloats(const std::string& path);
// The samples of a 32-bit float WAV file, also one a recording is still writing: what follows the head of
// its "data" chunk.
std::vector<float> ReadWavFloats(const std::string& path);

// Amplitude of `hz` in the left channel of frames [from, from + frames) of interleaved stereo (Goertzel).
double ToneLevel(const std::vector<float>& samples, size_t from, size_t frames, double hz, double rate = 48000.0);

// The argument of the last string message to `address` that oscdump printed, "" before any.
std::string LastOscString(const std::string& dump, const std::string& address);

} // namespace testsupport

// Skips the test when `available` is false and says it needs `what`; under scripts/test, which provides
// every such service, the test fails instead. Use at the top of a test or in SetUp.
#define QB_REQUIRE(available, what)                                                                       \
    if (available) {                                                                                      \
    } else if (::testsupport::ServicesRequired())                                                         \
        GTEST_FAIL() << "scripts/test did not provide " << (what);                                        \
    else                                                                                                  \
        GTEST_SKIP() << "needs " << (what) << ", which scripts/test provides"
// A path this machine cannot show (it has what the test needs to be missing, say an ALSA sequencer): not a
// service scripts/test provides, so there the test passes with a note instead of skipping. One statement,
// so it may stand alone under an if.
#define QB_NOT_ON_THIS_MACHINE(why)                                                                       \
    do {                                                                                                  \
        if (::testsupport::ServicesRequired()) {                                                          \
            std::printf("not checked on this machine: %s\n", (why));                                      \
            return;                                                                                       \
        }                                                                                                 \
        GTEST_SKIP() << (why);                                                                            \
    } while (false)
#define QB_REQUIRE_DISPLAY() QB_REQUIRE(::testsupport::HaveDisplay(), "an X display")
#define QB_REQUIRE_PULSE() QB_REQUIRE(!::testsupport::PulseSink().empty(), "the PulseAudio null sink")
#define QB_REQUIRE_JACK() QB_REQUIRE(!::testsupport::JackServer().empty(), "the dummy JACK server")
#define QB_REQUIRE_VST_PLUGINS() QB_REQUIRE(::testsupport::HaveDebianVstPlugins(), "Debian's VST plug-ins")
