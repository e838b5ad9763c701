// MPEG audio through libmpg123. Lengths and seeks are exact (gapless): the frame count of a Xing or Info
// header gives the length at once; without one, or when asked for a prescan, the frame index is scanned
// at open.
#include "Core.h"
#include "decode/Decoder.h"

#include <mpg123.h>

#include <sys/types.h>

#include <cstdio>
#include <cstring>

namespace qbaudio {

namespace {

// The file goes through stdio's buffer: mpg123 reads frame by frame, a system call each without it.
constexpr size_t kReadBuffer = 64 * 1024;

mpg123_ssize_t ReadFile(void *file, void *buffer, size_t bytes)
{
    const size_t got = std::fread(buffer, 1, bytes, static_cast<FILE *>(file));
    if (got == 0 && std::ferror(static_cast<FILE *>(file)))
        return -1;
    return mpg123_ssize_t(got);
}

off_t SeekFile(void *file, off_t offset, int whence)
{
    FILE *f = static_cast<FILE *>(file);
    if (fseeko(f, offset, whence) != 0)
        return -1;
    return ftello(f);
}

bool IsFrameHeader(const unsigned char *h)
{
    const int version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const int bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3;
    return h[0] == 0xff && (h[1] & 0xe0) == 0xe0 && version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

struct FileStart {
    // A frame header right at the start of the audio (after an ID3v2 tag).
    bool frameAtStart = false;
    // The first frame of layer III audio is a Xing or Info header that counts the frames.
    bool frameCount = false;
};

// With `onlyFrameAtStart`, a file whose first bytes are neither an ID3v2 tag nor a frame header is left
// at once.
FileStart InspectStart(FILE *file, bool onlyFrameAtStart)
{
    FileStart found;
    unsigned char b[10];
    off_t start = 0;
    const size_t got = std::fread(b, 1, 10, file);
    if (got == 10 && std::memcmp(b, "ID3", 3) == 0) {
        start = 10 + ((off_t(b[6] & 0x7f) << 21) | (off_t(b[7] & 0x7f) << 14) | (off_t(b[8] & 0x7f) << 7) |
                      off_t(b[9] & 0x7f));
        if (b[5] & 0x10)
            start += 10; // footer
    } else if (onlyFrameAtStart && (got < 4 || !IsFrameHeader(b))) {
        return found;
    }
    if (fseeko(file, start, SEEK_SET) != 0)
        return found;
    unsigned char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, file);
    for (size_t i = 0; i + 4 <= n; ++i) {
        const unsigned char *h = buf + i;
        if (!IsFrameHeader(h))
            continue;
        found.frameAtStart = i == 0;
        if (((h[1] >> 1) & 3) != 1)
            return found; // layers I and II have no such header
        const int version = (h[1] >> 3) & 3;
        const bool lsf = version != 3, mono = (h[3] >> 6) == 3, crc = (h[1] & 1) == 0;
        const size_t at = i + 4 + (crc ? 2 : 0) + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
        if (at + 12 > n)
            return found;
        const unsigned char *x = buf + at;
        if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0)
            return found;
        const unsigned frames = (unsigned(x[8]) << 24) | (unsigned(x[9]) << 16) | (unsigned(x[10]) << 8) | x[11];
        found.frameCount = (x[7] & 1) != 0 && frames > 0;
        return found;
    }
    return found;
}

class Mpg123Decoder : public Decoder {
public:
    ~Mpg123Decoder() override
    {
        if (m_handle) {
            mpg123_close(m_handle);
            mpg123_delete(m_handle);
        }
        if (m_file)
            std::fclose(m_file);
    }
    bool Open(const std::string &path, bool prescan, bool onlyFromFrameStart)
    {
        m_file = std::fopen(path.c_str(), "rb");
        if (!m_file)
            return false;
        std::setvbuf(m_file, nullptr, _IOFBF, kReadBuffer);
        const FileStart start = InspectStart(m_file, onlyFromFrameStart);
        if (onlyFromFrameStart && !start.frameAtStart)
            return false;
        std::rewind(m_file);
        int error = MPG123_OK;
        m_handle = mpg123_new(nullptr, &error);
        if (!m_handle)
            return false;
        mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_FUZZY, 0);
        if (mpg123_replace_reader_handle(m_handle, &ReadFile, &SeekFile, nullptr) != MPG123_OK)
            return false;
        // Float samples at the stream's own rate and channel count (mpg123 keeps a stream's own rate and
        // channels when they are allowed), set before the open so that no frame comes out in another format.
        mpg123_format_none(m_handle);
        const long *rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        long rate = 0;
        int chans = 0, encoding = 0;
        if (mpg123_open_handle(m_handle, m_file) != MPG123_OK ||
            mpg123_getformat(m_handle, &rate, &chans, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
            return false;
        // Later frames of another rate or channel count come out in this format.
        mpg123_format_none(m_handle);
        if (mpg123_format(m_handle, rate, chans, MPG123_ENC_FLOAT_32) != MPG123_OK)
            return false;
        if ((prescan || !start.frameCount) && mpg123_scan(m_handle) != MPG123_OK)
            return false;
        m_rate = int(rate);
        m_chans = chans;
        m_frames = mpg123_length(m_handle);
        return m_frames >= 0 && PlayableFormat(rate, chans) && m_chans <= 2;
    }
    int Rate() const override { return m_rate; }
    int Channels() const override { return m_chans; }
    int64_t Frames() const override { return m_frames; }
    size_t Read(float *out, size_t frames) override
    {
        const size_t bytesPerFrame = sizeof(float) * size_t(m_chans);
        size_t done = 0;
        while (done < frames) {
            size_t got = 0;
            const int r = mpg123_read(m_handle, reinterpret_cast<unsigned char *>(out + done * size_t(m_chans)),
                                      (frames - done) * bytesPerFrame, &got);
            done += got / bytesPerFrame;
            if (r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT) || (got == 0 && r != MPG123_NEW_FORMAT))
                break;
        }
        return done;
    }
    bool Seek(int64_t frame) override
    {
        if (frame < 0 || frame > m_frames)
            return false;
        return mpg123_seek(m_handle, off_t(frame), SEEK_SET) == off_t(frame);
    }
    DWORD ChannelType() const override { return BASS_CTYPE_STREAM_MP3; }

private:
    FILE *m_file = nullptr;
    mpg123_handle *m_handle = nullptr;
    int m_rate = 0, m_chans = 0;
    int64_t m_frames = 0;
};

} // namespace

std::unique_ptr<Decoder> OpenMpg123(const std::string &path, bool prescan, bool onlyFromFrameStart)
{
    auto decoder = std::make_unique<Mpg123Decoder>();
    if (!decoder->Open(path, prescan, onlyFromFrameStart))
        return nullptr;
    return decoder;
}

} // namespace qbaudio
