// PCM encoder: writes a channel's data to a WAV file (libsndfile) on the encoder thread.
#include "encode/Encoder.h"

#include <sndfile.h>

namespace qbaudio {

namespace {

// unique_ptr calls this only for a non-null handle, so a second Finish, or destruction after one,
// closes nothing twice.
struct SndfileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};

// libsndfile writes straight to the file, so the byte vectors handed to Encode and Finish are left
// as they came. Once Finish has dropped the handle, Encode returns false.
class WavBackend : public FormatBackend {
public:
    explicit WavBackend(SNDFILE *file) : m_file(file) {}
    bool Encode(const float *data, size_t frames, std::vector<uint8_t> &) override
    {
        // The count is in frames, not samples: 512 stereo frames must return 512, and a short
        // write is reported as failure.
        return m_file && sf_writef_float(m_file.get(), data, sf_count_t(frames)) == sf_count_t(frames);
    }
    bool Finish(std::vector<uint8_t> &) override
    {
        m_file.reset(); // writes the final header
        return true;
    }

private:
    std::unique_ptr<SNDFILE, SndfileCloser> m_file;
};

int Subformat(SampleFormat format, bool raw)
{
    switch (format) {
    case SampleFormat::Int8:
        // WAV holds 8-bit samples unsigned, around 128; headerless data is written signed.
        return raw ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8;
    case SampleFormat::Int16:
        return SF_FORMAT_PCM_16;
    case SampleFormat::Int24:
        return SF_FORMAT_PCM_24;
    case SampleFormat::Int32:
        return SF_FORMAT_PCM_32;
    case SampleFormat::Float:
        break;
    }
    return SF_FORMAT_FLOAT;
}

} // namespace

std::unique_ptr<FormatBackend> MakeWavBackend(const std::string &path, int rate, int chans, SampleFormat format,
                                              bool raw, int &error)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = chans;
    info.format = (raw ? SF_FORMAT_RAW : SF_FORMAT_WAV) | Subformat(format, raw);
    SNDFILE *file = path.empty() ? nullptr : sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = BASS_ERROR_CREATE;
        return nullptr;
    }
    // A float beyond full scale then saturates in the integer formats instead of wrapping: 1.2 in
    // 16 bits becomes 32767.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return std::make_unique<WavBackend>(file);
}

} // namespace qbaudio

using namespace qbaudio;

extern "C" HENCODE BASS_Encode_Start(DWORD handle, const char *cmdline, DWORD flags, ENCODEPROC *proc, void *user)
{
    NodePtr source = FindNode(handle);
    if (!source)
        return 0;
    // Outside command-line encoders are not run: only the built-in PCM writer is offered.
    if (!(flags & BASS_ENCODE_PCM) || proc)
        return Fail(BASS_ERROR_NOTAVAIL, HENCODE(0));
    int error = BASS_OK;
    // A null command line becomes an empty path, which MakeWavBackend turns down with
    // BASS_ERROR_CREATE before any file is opened.
    auto backend = MakeWavBackend(cmdline ? cmdline : "", source->rate, source->chans,
                                  EncoderSampleFormat(flags, source->FloatOut()), (flags & BASS_ENCODE_NOHEAD) != 0,
                                  error);
    (void)user;
    if (!backend)
        return Fail(error, HENCODE(0));
    return StartEncoder(handle, flags, std::move(backend), {});
}
