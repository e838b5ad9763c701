// Built-in decoder: WAV, AIFF, FLAC, Ogg Vorbis/Opus and MP3 through libsndfile.
#include "Core.h"
#include "decode/Decoder.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>

namespace qbaudio {

namespace {

// Opens a local file with the decoder that suits it and reads it as float frames. OpenSndfile
// tries mpg123 first, then lets libsndfile name the format and hands MPEG and Ogg Vorbis to their
// own decoders where those accept the file. What remains is read by SndfileDecoder, which owns the
// libsndfile handle and tracks the read position, because seeking in Ogg files depends on it.
struct SndfileCloser {
    void operator()(SNDFILE *f) const { sf_close(f); }
};

DWORD TypeOf(int format)
{
    // The mask drops the sample encoding and byte order bits, leaving the container. Ogg alone
    // needs the encoding as well, since it can hold different codecs.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return BASS_CTYPE_STREAM_WAV;
    case SF_FORMAT_AIFF:
        return BASS_CTYPE_STREAM_AIFF;
    case SF_FORMAT_FLAC:
        return BASS_CTYPE_STREAM_FLAC;
    case SF_FORMAT_MPEG:
        return BASS_CTYPE_STREAM_MP3;
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? BASS_CTYPE_STREAM_OPUS : BASS_CTYPE_STREAM_VORBIS;
    default:
        return BASS_CTYPE_STREAM;
    }
}

class SndfileDecoder : public Decoder {
public:
    SndfileDecoder(SNDFILE *file, const SF_INFO &info) : m_file(file), m_info(info)
    {
        // Integer sources fill the float range -1..1 exactly as the sample words say.
        sf_command(m_file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    }
    int Rate() const override { return m_info.samplerate; }
    int Channels() const override { return m_info.channels; }
    int64_t Frames() const override { return m_info.frames; }
    size_t Read(float *out, size_t frames) override
    {
        const sf_count_t got = sf_readf_float(m_file.get(), out, sf_count_t(frames));
        // A negative count must not reach the cast below, where it would become a huge size.
        if (got <= 0)
            return 0;
        m_position += got;
        return size_t(got);
    }
    bool Seek(int64_t frame) override
    {
        // A target equal to the length is allowed and puts the position at the end.
        if (frame < 0 || frame > m_info.frames)
            return false;
        if (!ExactSeekOnly()) {
            if (sf_seek(m_file.get(), frame, SEEK_SET) != frame)
                return false;
            m_position = frame;
            return true;
        }
        // The Ogg codecs seek only near the target, so decode from a known frame instead.
        if (frame < m_position) {
            if (sf_seek(m_file.get(), 0, SEEK_SET) != 0)
                return false;
            m_position = 0;
        }
        float scratch[4096];
        // Whole frames that fit the scratch buffer, 2048 in stereo. The smaller of this and the
        // remaining distance is read, so the loop cannot run past the target.
        const sf_count_t perRead = sf_count_t(sizeof scratch / sizeof scratch[0]) / m_info.channels;
        while (m_position < frame) {
            const sf_count_t got =
                sf_readf_float(m_file.get(), scratch, std::min<sf_count_t>(perRead, frame - m_position));
            if (got <= 0)
                return false;
            m_position += got;
        }
        return true;
    }
    DWORD ChannelType() const override { return TypeOf(m_info.format); }

private:
    bool ExactSeekOnly() const { return (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG; }
    std::unique_ptr<SNDFILE, SndfileCloser> m_file;
    SF_INFO m_info;
    // Has to match libsndfile's own position after each read and seek, or an Ogg seek would land
    // on the wrong frame.
    int64_t m_position = 0;
};

} // namespace

std::unique_ptr<Decoder> OpenSndfile(const std::string &path, int &error, bool prescan)
{
    struct stat st;
    // Directories, pipes and devices are refused before a decoder tries to open them.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    // Plain MPEG audio goes to mpg123 at once: libsndfile would set up a decoder of its own only to name
    // the format.
    if (auto mpeg = OpenMpg123(path, prescan, true))
        return mpeg;
    // libsndfile wants the format field at zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // A failed open leaves no handle to ask, so the error is read with a null one.
        error = sf_error(nullptr) == SF_ERR_SYSTEM ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM;
        return nullptr;
    }
    // The first try insisted on a frame header right where the audio starts; this one takes files
    // that libsndfile recognised as MPEG without it. If mpg123 refuses again, libsndfile's handle
    // is used.
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        if (auto mpeg = OpenMpg123(path, prescan)) {
            sf_close(file);
            return mpeg;
        }
    }
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
        if (auto vorbis = OpenVorbis(path)) {
            sf_close(file);
            return vorbis;
        }
    }
    // Until SndfileDecoder takes the handle over, each way out has to close it by hand.
    if (!PlayableFormat(info.samplerate, info.channels) || info.frames < 0) {
        sf_close(file);
        error = BASS_ERROR_FORMAT;
        return nullptr;
    }
    return std::make_unique<SndfileDecoder>(file, info);
}

} // namespace qbaudio
