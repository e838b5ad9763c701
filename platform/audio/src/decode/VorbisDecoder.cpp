// Ogg Vorbis through libvorbisfile, whose seeks are sample-exact without decoding from the start.
#include "Core.h"
#include "decode/Decoder.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

namespace qbaudio {

namespace {

// Decodes a seekable Ogg Vorbis file into interleaved floats. Open must succeed before the other
// calls mean anything, which OpenVorbis ensures by handing out only opened decoders.
class VorbisDecoder : public Decoder {
public:
    ~VorbisDecoder() override
    {
        // ov_clear may only run on a file that was opened successfully. It also closes the FILE,
        // through the default callbacks.
        if (m_open)
            ov_clear(&m_file);
    }
    bool Open(const std::string &path)
    {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        // Success passes ownership of f to m_file; on failure libvorbisfile leaves it with the
        // caller, hence the fclose below.
        if (ov_open_callbacks(f, &m_file, nullptr, 0, OV_CALLBACKS_DEFAULT) != 0) {
            std::fclose(f);
            return false;
        }
        // Set before the format checks, so that a file they refuse is still released by the
        // destructor.
        m_open = true;
        const vorbis_info *info = ov_info(&m_file, -1);
        if (!info || !PlayableFormat(info->rate, info->channels))
            return false;
        m_rate = int(info->rate);
        m_chans = info->channels;
        // The total covers all links of the file. It is negative when the length can't be told,
        // and such a file is refused.
        m_frames = ov_pcm_total(&m_file, -1);
        return m_frames >= 0 && ov_seekable(&m_file);
    }
    int Rate() const override { return m_rate; }
    int Channels() const override { return m_chans; }
    int64_t Frames() const override { return m_frames; }
    size_t Read(float *out, size_t frames) override
    {
        size_t done = 0;
        while (done < frames) {
            float **pcm = nullptr;
            // One call returns at most what is already decoded, often less than asked, so the loop
            // goes on until the request is filled. pcm points to the library's own buffers, one
            // per channel.
            const long got = ov_read_float(&m_file, &pcm, int(std::min<size_t>(frames - done, 4096)), &m_section);
            // A hole is a gap in the data, after which decoding can go on. Its code is negative,
            // so it must be tested before the check that ends the loop.
            if (got == OV_HOLE)
                continue;
            if (got <= 0)
                break;
            for (long f = 0; f < got; ++f)
                for (int c = 0; c < m_chans; ++c)
                    out[(done + size_t(f)) * size_t(m_chans) + size_t(c)] = pcm[c][f];
            done += size_t(got);
        }
        return done;
    }
    bool Seek(int64_t frame) override
    {
        // Seeking to m_frames itself is allowed; it is the position just past the last frame.
        if (frame < 0 || frame > m_frames)
            return false;
        return ov_pcm_seek(&m_file, frame) == 0;
    }
    DWORD ChannelType() const override { return BASS_CTYPE_STREAM_VORBIS; }

private:
    OggVorbis_File m_file{};
    bool m_open = false;
    int m_rate = 0, m_chans = 0, m_section = 0;
    int64_t m_frames = 0;
};

// A live Ogg Vorbis stream: read front to back, its chained links (new titles) one after another.
class VorbisStreamDecoder : public Decoder {
public:
    VorbisStreamDecoder(QuenbarAddonStreamRead read, void *user) : m_read(read), m_user(user) {}
    ~VorbisStreamDecoder() override
    {
        if (m_open)
            ov_clear(&m_file);
    }
    // error is only meaningful when this returns false: it is preset to the file-format code and
    // stays so on success.
    bool Open(int &error)
    {
        error = BASS_ERROR_FILEFORM;
        // Without a seek callback the library treats the source as unseekable; without a close
        // callback ov_clear leaves the source behind m_user open.
        const ov_callbacks callbacks = {&VorbisStreamDecoder::ReadBytes, nullptr, nullptr, nullptr};
        // The library keeps this as its data source and passes it to ReadBytes, so the object must
        // stay at one address while open.
        if (ov_open_callbacks(this, &m_file, nullptr, 0, callbacks) != 0)
            return false;
        m_open = true;
        const vorbis_info *info = ov_info(&m_file, -1);
        if (!info)
            return false;
        if (!PlayableFormat(info->rate, info->channels)) {
            error = BASS_ERROR_FORMAT;
            return false;
        }
        m_rate = int(info->rate);
        m_chans = info->channels;
        // A nominal rate of 128000 bit/s gives 128; a header that leaves it unset gives 0.
        m_kbps = info->bitrate_nominal > 0 ? int(info->bitrate_nominal / 1000) : 0;
        return true;
    }
    int Rate() const override { return m_rate; }
    int Channels() const override { return m_chans; }
    int64_t Frames() const override { return -1; }
    int Kbps() const override { return m_kbps; }
    // A link of another format ends the stream: the reader goes on in the first one's.
    size_t Read(float *out, size_t frames) override
    {
        size_t done = 0;
        while (done < frames) {
            float **pcm = nullptr;
            int section = 0;
            const long got = ov_read_float(&m_file, &pcm, int(std::min<size_t>(frames - done, 4096)), &section);
            if (got == OV_HOLE)
                continue;
            if (got <= 0)
                break;
            // Checked after each read, as the block just read may be the first of a new link. If a
            // 44100 Hz stream turns to 48000 Hz, that block is dropped and only the frames before
            // it are returned.
            const vorbis_info *info = ov_info(&m_file, -1);
            if (!info || int(info->rate) != m_rate || info->channels != m_chans)
                break;
            for (long f = 0; f < got; ++f)
                for (int c = 0; c < m_chans; ++c)
                    out[(done + size_t(f)) * size_t(m_chans) + size_t(c)] = pcm[c][f];
            done += size_t(got);
        }
        return done;
    }
    bool Seek(int64_t) override { return false; }
    DWORD ChannelType() const override { return BASS_CTYPE_STREAM_VORBIS; }

private:
    // Follows fread's contract: the result counts items of the given size, not bytes. An error or
    // end from m_read becomes 0, which the library takes as no more data.
    static size_t ReadBytes(void *buffer, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<VorbisStreamDecoder *>(self);
        const long got = d->m_read(d->m_user, static_cast<unsigned char *>(buffer), long(size * count));
        return got > 0 ? size_t(got) / (size ? size : 1) : 0;
    }
    QuenbarAddonStreamRead m_read;
    void *m_user;
    OggVorbis_File m_file{};
    bool m_open = false;
    int m_rate = 0, m_chans = 0, m_kbps = 0;
};

} // namespace

std::unique_ptr<Decoder> OpenVorbisStream(QuenbarAddonStreamRead read, void *user, int &error)
{
    // On failure the decoder is destroyed here, which releases whatever Open had set up; error
    // then holds the reason.
    auto decoder = std::make_unique<VorbisStreamDecoder>(read, user);
    if (!decoder->Open(error))
        return nullptr;
    return decoder;
}

std::unique_ptr<Decoder> OpenVorbis(const std::string &path)
{
    auto decoder = std::make_unique<VorbisDecoder>();
    if (!decoder->Open(path))
        return nullptr;
    return decoder;
}

} // namespace qbaudio
