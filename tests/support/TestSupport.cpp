/*
 * Holds the tools that the tests share: temporary folders, child processes, files, audio, free
 * ports and settings from the environment. A child runs either to its end with its output captured
 * in memory, or in the background with its output in files that can be read meanwhile; both ways
 * prepare it through ChildLaunch. The audio writers make interleaved stereo files, and the readers
 * return floats that ToneLevel can measure. Time limits given to RunProcess are stretched by a
 * factor from the environment, which is read once per process.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string ScratchRoot()
{
    // An empty variable counts as unset.
    const char* scratch = std::getenv("QUENBAR_TEST_SCRATCH");
    return scratch && *scratch ? scratch : fs::temp_directory_path().string();
}

// Everything a child needs to exec, made before fork: between fork and exec a child of a process with
// threads may not allocate (another thread may hold the allocator's lock at the fork).
struct ChildLaunch {
    ChildLaunch(const std::vector<std::string>& argv, const Environment& env) : arguments(argv)
    {
        // Inherited entries that `env` also names are dropped here and its own are added below, so
        // a name is not given twice. A kUnset value is dropped here and not added again, which
        // removes the variable.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!env.count(name))
                environment.push_back(entry);
        }
        for (const auto& [name, value] : env)
            if (value != kUnset)
                environment.push_back(name + "=" + value);
        // Pointers are taken only after both string vectors are complete, since growing a vector
        // may move its strings. A copy of this object would still point into the original. exec
        // needs the null at the end of each list.
        for (auto& arg : arguments)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (auto& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    [[noreturn]] void Exec()
    {
        // The program is looked up in the PATH of the calling process, not in the one passed in
        // envp. exec returns only on failure; _exit then ends the child with 127, as a shell does
        // for an unknown command, without running the parent's exit handlers or flushing its
        // copied buffers.
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    std::vector<std::string> arguments, environment;
    std::vector<char*> args, envp;
};

} // namespace

TempDir::TempDir()
{
    std::string pattern = ScratchRoot() + "/qbr-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    m_path = buffer.data();
}

TempDir::~TempDir()
{
    // A test may have taken rights away from the folder, and without them its entries could not be
    // removed. Errors go into `ec` because a destructor must not throw.
    std::error_code ec;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const Environment& env,
                         std::chrono::milliseconds timeout)
{
    // Both streams are read in one poll loop: if they were read one after the other, a child that
    // filled the second pipe would block while the parent still waited on the first.
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    ChildLaunch launch(argv, env);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        // A child that reads its input gets end of file at once instead of waiting on the
        // terminal.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        launch.Exec();
    }
    // A pipe reports its end only when no process holds a write end. If the parent kept these, the
    // loop below would run until the timeout.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A poll that timed out or was interrupted goes back to the top, where the time left is
        // worked out anew.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // End of file or a read error closes this stream. poll skips a descriptor of -1,
                // and the loop ends when both are closed.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Only a timeout leaves descriptors open here.
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    // Collects the child in either case, so that no zombie stays behind. After a timeout or an end
    // by signal, exitCode keeps its initial value.
    waitpid(pid, &status, 0);
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const Environment& env,
                                     const std::string& outputDir)
{
    ChildLaunch launch(argv, env);
    const std::string outPath = outputDir + "/stdout.txt", errPath = outputDir + "/stderr.txt";
    m_pid = fork();
    if (m_pid == 0) {
        // The child opens the files itself, so they may not exist yet when the constructor
        // returns; ReadFile gives an empty string until then.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        launch.Exec();
    }
}

BackgroundProcess::~BackgroundProcess()
{
    if (Running()) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
}

bool BackgroundProcess::Running()
{
    // A status of -1 stands for a child not yet collected. Once waitpid has collected it, the
    // system may give the pid to another process, so the pid must not be waited for or signalled
    // again.
    if (m_pid <= 0 || m_status != -1)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

int BackgroundProcess::Stop(int signal, std::chrono::milliseconds timeout)
{
    if (Running())
        kill(m_pid, signal);
    // Running also collects the child, so m_status is set when the wait succeeds. An exit with 3
    // returns 3; an end by signal, or a forced kill after the timeout, returns -1. A further call
    // returns the stored result without sending a signal.
    if (!WaitFor([this] { return !Running(); }, timeout)) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        return -1;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

namespace {
// The CRC of an Ogg page (polynomial 0x04c11db7, no reflection), its checksum field zeroed.
uint32_t OggCrc(const std::string& page)
{
    uint32_t crc = 0;
    for (const char byte : page) {
        // Each byte enters at the top and its bits leave highest first. A single byte 0x01 becomes
        // 0x01000000, reaches the top bit after seven shifts, and the eighth yields 0x04c11db7.
        crc ^= uint32_t(uint8_t(byte)) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}
} // namespace

std::string WithVorbisHeader(std::string ogg, uint32_t rate, int chans)
{
    if (ogg.size() < 27 || ogg.compare(0, 4, "OggS") != 0)
        return {};
    // Byte 26 counts the entries of the segment table, which starts at byte 27; their sum is the
    // length of the page's content. One segment of 30 bytes puts the packet at 28 and the page's
    // end at 58.
    const size_t segments = uint8_t(ogg[26]);
    const size_t packet = 27 + segments;
    size_t pageLength = packet;
    for (size_t i = 0; i < segments && 27 + i < ogg.size(); ++i)
        pageLength += uint8_t(ogg[27 + i]);
    // The packet must reach through its rate field: 7 bytes of type and name, 4 of version, 1 of
    // channels and 4 of rate make 16.
    if (pageLength > ogg.size() || packet + 16 > pageLength || ogg.compare(packet, 7, std::string("\x01vorbis")) != 0)
        return {};
    ogg[packet + 11] = char(chans);
    for (int i = 0; i < 4; ++i)
        ogg[packet + 12 + size_t(i)] = char(rate >> (8 * i));
    // The checksum is taken over the first page with its own field zeroed, and must come after the
    // header is changed. Later pages have checksums of their own and stay as they are.
    for (size_t i = 22; i < 26; ++i)
        ogg[i] = 0;
    const uint32_t crc = OggCrc(ogg.substr(0, pageLength));
    for (int i = 0; i < 4; ++i)
        ogg[22 + size_t(i)] = char(crc >> (8 * i));
    return ogg;
}

void WriteFile(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

bool FileExists(const std::string& path)
{
    return fs::exists(path);
}

std::vector<FolderGone> WaysAFolderGoes()
{
    // Either way nothing is left at the old path. The renamed folder keeps its content beside it:
    // /x/a becomes /x/a-moved.
    return {
        {"folder removed", [](const std::string& folder) { fs::remove_all(folder); }},
        {"folder renamed", [](const std::string& folder) { fs::rename(folder, folder + "-moved"); }},
    };
}

std::string EventsetPathOfLength(const std::string& base, size_t length)
{
    std::string folder = base;
    // Levels of 201 characters are added until at most 230 remain, which keeps the file name below
    // the usual limit of 255. A base of 20 and a length of 500 grow to 221, then 422; the last 78
    // are a slash, 68 times "s" and the ending. The length must exceed the base by at least 10, as
    // the subtraction is unsigned.
    while (length - folder.size() > 230)
        folder += "/" + std::string(200, 'd');
    fs::create_directories(folder);
    return folder + "/" + std::string(length - folder.size() - 1 - std::strlen(".eventset"), 's') + ".eventset";
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A line end at the very end adds no empty line, but empty lines in between are kept.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

namespace {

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

void Put32BigEndian(std::string& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// One ID3v2.3 text frame, ISO-8859-1.
void PutTextFrame(std::string& out, const char* id, const std::string& text)
{
    // The three zero bytes are two of flags and one for the encoding. Only the encoding byte
    // counts in the size, so "Tone" gives 5.
    out += id;
    Put32BigEndian(out, uint32_t(1 + text.size()));
    out += std::string("\0\0\0", 3);
    out += text;
}

} // namespace

void WriteWav(const std::string& path, const std::vector<float>& interleaved, int rate, bool int16, const WavTags& tags)
{
    const int channels = 2;
    const int bytesPerSample = int16 ? 2 : 4;
    std::string data;
    data.reserve(interleaved.size() * bytesPerSample);
    for (float v : interleaved) {
        if (int16) {
            // -1 becomes -32768 and 0.5 becomes 16384. 1.0 would become 32768, one too many for 16
            // bits, so the second clamp makes it 32767. Float files keep values beyond 1 as they
            // are.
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
        // An ID3 tag size uses seven bits per byte, highest first: 200 is written as 0, 0, 1, 72.
        // It leaves out the ten header bytes and the padding added below.
        for (int shift : {21, 14, 7, 0})
            tag.push_back(char((n >> shift) & 0x7F));
        tag += frames;
        // RIFF chunks have even lengths. The padding is added before the chunk size is taken, so
        // that size includes it.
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
    // The RIFF size leaves out the first eight bytes of the file; `info` already contains its own
    // chunk header. 100 untagged 16-bit frames are 400 data bytes, which gives 436 in a file of
    // 444.
    Put32(file, uint32_t(4 + 8 + fmt.size() + 8 + data.size() + info.size()));
    file += "WAVE";
    file += "fmt ";
    Put32(file, uint32_t(fmt.size()));
    file += fmt;
    file += "data";
    Put32(file, uint32_t(data.size()));
    file += data;
    file += info;
    WriteFile(path, file);
}

void WriteToneWav(const std::string& path, double seconds, int rate, double frequency, double amplitude)
{
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        samples[2 * f] = samples[2 * f + 1] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(f) / rate));
    WriteWav(path, samples, rate, true);
}

bool WriteEncodedTone(const std::string& path, double seconds)
{
    const std::string wav = path + ".source.wav";
    WriteToneWav(wav, seconds);
    // ffmpeg picks the format from the ending of `path`. A missing ffmpeg shows as exit code 127
    // and so returns false.
    const bool made =
        RunProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, path}).exitCode == 0 && FileExists(path);
    std::remove(wav.c_str());
    return made;
}

namespace {

int FreePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address has port 0, so the system picks a free one and getsockname reads it back. The
    // port is released again before the return: it was free, but it is not reserved.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

} // namespace

void WriteSilentWav(const std::string& path, unsigned seconds, int rate)
{
    // Four bytes per frame: two channels of 16 bits. The RIFF size is 36 more than the data and
    // must fit in 32 bits, which at 48000 Hz allows 22369 seconds.
    const uint64_t dataBytes = uint64_t(seconds) * uint64_t(rate) * 4;
    if (dataBytes > 0xFFFFFFFFull - 36)
        throw std::invalid_argument("too long for a WAV file");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        auto u32 = [&](uint32_t v) {
            const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            out.write(reinterpret_cast<const char*>(b), 4);
        };
        auto u16 = [&](uint16_t v) {
            const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
            out.write(reinterpret_cast<const char*>(b), 2);
        };
        out.write("RIFF", 4);
        u32(uint32_t(36 + dataBytes));
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);                 // PCM
        u16(2);                 // channels
        u32(uint32_t(rate));
        u32(uint32_t(rate) * 4); // bytes per second
        u16(4);                 // bytes per frame
        u16(16);
        out.write("data", 4);
        u32(uint32_t(dataBytes));
    }
    // The inner scope has closed the stream, so the 44 header bytes are in the file before it
    // grows. The added bytes read as zero, which is silence, without being written one by one.
    fs::resize_file(path, 44 + dataBytes);
}

int FreeUdpPort()
{
    return FreePort(SOCK_DGRAM);
}

int FreeTcpPort()
{
    return FreePort(SOCK_STREAM);
}

double TimeScale()
{
    static const double scale = [] {
        const char* text = std::getenv("QUENBAR_TEST_TIME_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        // Limits are only ever stretched: values below 1, and text that is no number (atof gives
        // 0), count as 1.
        return value > 1.0 ? value : 1.0;
    }();
    return scale;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit)
{
    // 10 seconds at a scale of 2.5 become 25 seconds.
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(limit.count()) * TimeScale()));
}

bool ServicesRequired()
{
    const char* strict = std::getenv("QUENBAR_TEST_STRICT");
    return strict && std::string(strict) == "1";
}

int RunAllTests()
{
    int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    // A skipped test counts as neither passed nor failed for GoogleTest, so the strict run looks
    // for skips itself, names each one and returns 1.
    if (ServicesRequired() && unit.skipped_test_count() > 0) {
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

static std::string Env(const char* name)
{
    // A std::string must not be made from a null pointer. Unset and empty look the same to the
    // callers.
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string PulseSink()
{
    return Env("QUENBAR_TEST_PULSE_SINK");
}

std::string JackServer()
{
    return Env("QUENBAR_TEST_JACK");
}

bool HaveDisplay()
{
    return !Env("DISPLAY").empty();
}

bool HaveDebianVstPlugins()
{
    return fs::exists("/usr/lib/vst/3BandEQ-vst.so") && fs::exists("/usr/lib/vst/lsp-plugins/comp-delay-x2-stereo.so");
}

std::string ArtifactsDir()
{
    const char* dir = std::getenv("QUENBAR_TEST_ARTIFACTS");
    std::string path = dir && *dir ? dir : fs::temp_directory_path().string() + "/quenbar-artifacts";
    fs::create_directories(path);
    return path;
}

std::string Sqlite(const std::string& database, const std::string& sql)
{
    const ProcessResult result = RunProcess({"sqlite3", "-batch", database, sql});
    // A failed expectation marks the running test as failed but does not end it, so the caller
    // still gets whatever was printed.
    EXPECT_EQ(result.exitCode, 0) << sql << "\n" << result.err;
    return result.out;
}

std::string SortedDump(const std::string& database)
{
    std::vector<std::string> lines;
    std::istringstream dump(Sqlite(database, ".dump"));
    for (std::string line; std::getline(dump, line);)
        lines.push_back(line);
    // Sorting makes the dumps of two databases with the same rows equal even when the rows were
    // inserted in a different order.
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line + "\n";
    return sorted;
}

std::vector<float> ReadRawFloats(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // Bytes that do not fill a whole float are left out: 10 bytes give two samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> ReadWavFloats(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    // The search starts after the 12 bytes of the RIFF header. Everything from the data chunk to
    // the end of the file is taken as floats, whatever size the chunk states, so this fits float
    // files whose data chunk comes last.
    const size_t data = bytes.find("data", 12);
    if (data == std::string::npos || bytes.size() < data + 8)
        return {};
    const size_t start = data + 8;
    std::vector<float> samples((bytes.size() - start) / sizeof(float));
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + start, samples.size() * sizeof(float));
    return samples;
}

double ToneLevel(const std::vector<float>& samples, size_t from, size_t frames, double hz, double rate)
{
    // The Goertzel method: a recurrence measures one frequency without a full Fourier transform.
    // Only the first channel of the stereo pairs is used. Over whole periods the result is the
    // sine's amplitude: 480 frames at 48000 Hz hold ten periods of 1000 Hz, and an amplitude of
    // 0.5 gives about 0.5.
    const double w = 2.0 * M_PI * hz / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < from + frames && 2 * i < samples.size(); ++i) {
        const double s0 = samples[2 * i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // Rounding can leave the power slightly below zero, where the root would be NaN. The divisor
    // is `frames` even when the samples end earlier, which lowers the level; it must not be zero.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(frames);
}

std::string LastOscString(const std::string& dump, const std::string& address)
{
    // The space before the address and the type after it keep longer addresses that contain this
    // one from matching. If the dump has /a/b with "one" and later with "two", the search from the
    // end returns two.
    const std::string key = " " + address + " s \"";
    const size_t at = dump.rfind(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return dump.substr(start, dump.find('"', start) - start);
}

} // namespace testsupport
