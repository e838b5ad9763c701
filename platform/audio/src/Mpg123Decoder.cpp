// MPEG audio through libmpg123: the frame index is scanned at open, so lengths and seeks are exact
// (gapless) even without a length header in the file.
#include "Decoder.h"

#include <mpg123.h>

#include <cstring>

namespace qbaudio {

namespace {

class Mpg123Decoder : public Decoder {
public:
    ~Mpg123Decoder() override
    {
        if (m_handle) {
            mpg123_close(m_handle);
            mpg123_delete(m_handle);
        }
    }
    bool Open(const std::string &path)
    {
        int error = MPG123_OK;
        m_handle = mpg123_new(nullptr, &error);
        if (!m_handle)
            return false;
        mpg123_param(m_handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
        mpg123_param(m_handle, MPG123_REMOVE_FLAGS, MPG123_FUZZY, 0);
        long rate = 0;
        int chans = 0, encoding = 0;
        if (mpg123_open(m_handle, path.c_str()) != MPG123_OK ||
            mpg123_getformat(m_handle, &rate, &chans, &encoding) != MPG123_OK)
            return false;
        // One fixed output format: float samples at the stream's own rate and channel count, set before
        // the file is opened again so that no frame comes out in another format.
        mpg123_close(m_handle);
        mpg123_format_none(m_handle);
        if (mpg123_format(m_handle, rate, chans, MPG123_ENC_FLOAT_32) != MPG123_OK ||
            mpg123_open(m_handle, path.c_str()) != MPG123_OK ||
            mpg123_getformat(m_handle, &rate, &chans, &encoding) != MPG123_OK || encoding != MPG123_ENC_FLOAT_32)
            return false;
        if (mpg123_scan(m_handle) != MPG123_OK)
            return false;
        m_rate = int(rate);
        m_chans = chans;
        m_frames = mpg123_length(m_handle);
        return m_frames >= 0 && m_rate > 0 && m_chans >= 1 && m_chans <= 2;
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
    mpg123_handle *m_handle = nullptr;
    int m_rate = 0, m_chans = 0;
    int64_t m_frames = 0;
};

} // namespace

std::unique_ptr<Decoder> OpenMpg123(const std::string &path)
{
    auto decoder = std::make_unique<Mpg123Decoder>();
    if (!decoder->Open(path))
        return nullptr;
    return decoder;
}

} // namespace qbaudio
