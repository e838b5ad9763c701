// MP3 encoder (LAME) on the encoder thread. Sources above 48 kHz, or at a rate other than the one asked
// for, are resampled (soxr) before LAME sees them.
#include "encode/EncoderMp3.h"
#include "encode/Encoder.h"
#include "bassenc_mp3.h"

#include <lame.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace qbaudio {

namespace {

// Turns float audio into constant-bitrate MP3 through LAME, behind the FormatBackend interface.
// The start functions parse the option text, settle on an output rate from the table below, build
// LAME and, when the rates differ, a soxr resampler, and only then make a sink and hand everything
// to StartEncoder. Encode passes each block through the resampler, if there is one, into
// EncodeFrames, which appends MP3 bytes to the caller's buffer. Finish comes last, because it
// drains the resampler into LAME before it flushes LAME itself.
constexpr int kMpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// The whole text must be one finite number. The digit test on the first character refuses what
// strtod would take by itself, such as leading spaces, signs, "inf" and "nan", and the end test
// refuses "128k".
bool ParseNumber(const std::string &text, double &value)
{
    if (text.empty())
        return false;
    const char *begin = text.c_str();
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // fail a good number.
    errno = 0;
    value = std::strtod(begin, &end);
    return errno == 0 && end == begin + text.size() && std::isfinite(value) && (std::isdigit((unsigned char)text[0]));
}

struct LameCloser {
    void operator()(lame_global_flags *lame) const { lame_close(lame); }
};
struct SoxrCloser {
    void operator()(soxr *s) const { soxr_delete(s); }
};

// Owns the LAME and soxr handles. The two scratch vectors are members so that their storage is
// reused from block to block.
class Mp3Backend : public FormatBackend {
public:
    // Takes ownership of both raw handles. The resampler is null when source and output rates are
    // equal, and Encode then feeds LAME directly.
    Mp3Backend(lame_global_flags *lame, soxr *resampler, int chans, int inRate, int outRate, bool int16)
        : m_lame(lame), m_resampler(resampler), m_chans(chans), m_ratio(double(outRate) / inRate), m_int16(int16)
    {
    }
    bool Encode(const float *data, size_t frames, std::vector<uint8_t> &out) override
    {
        if (m_resampler) {
            // Room for the converted block plus 64 frames of slack for what soxr held back
            // earlier: 1000 frames from 96000 to 48000 Hz give 500 + 64 = 564.
            const size_t room = size_t(std::ceil(frames * m_ratio)) + 64;
            m_resampled.resize(room * size_t(m_chans));
            size_t used = 0, made = 0;
            if (soxr_process(m_resampler.get(), data, frames, &used, m_resampled.data(), room, &made))
                return false;
            // soxr may make no frames while its filter fills; EncodeFrames accepts zero frames as
            // success.
            return EncodeFrames(m_resampled.data(), made, out);
        }
        return EncodeFrames(data, frames, out);
    }
    bool Finish(std::vector<uint8_t> &out) override
    {
        if (m_resampler) {
            // Drain what the resampler holds back.
            const size_t room = 4096;
            m_resampled.resize(room * size_t(m_chans));
            size_t made = 0;
            // Null input tells soxr that the source has ended. A full buffer means there may be
            // more, a short one ends the loop: 5000 frames held come out as 4096 and then 904. A
            // soxr error only ends the draining, so LAME is still flushed.
            do {
                if (soxr_process(m_resampler.get(), nullptr, 0, nullptr, m_resampled.data(), room, &made))
                    break;
                if (!EncodeFrames(m_resampled.data(), made, out))
                    return false;
            } while (made == room);
        }
        const size_t at = out.size();
        // LAME asks for 7200 bytes of room for a flush; the buffer is cut to the real count
        // afterwards.
        out.resize(at + 7200);
        const int n = lame_encode_flush(m_lame.get(), out.data() + at, 7200);
        // LAME's errors are negative counts. Clamping to 0 puts the buffer back to its earlier
        // size on failure.
        out.resize(at + size_t(std::max(n, 0)));
        return n >= 0;
    }

private:
    bool EncodeFrames(const float *data, size_t frames, std::vector<uint8_t> &out)
    {
        if (frames == 0)
            return true;
        // LAME's worst case for one call is 1.25 bytes per frame plus 7200, so 1152 frames need
        // 8640 bytes.
        const size_t room = size_t(1.25 * double(frames) + 7200);
        const size_t at = out.size();
        out.resize(at + room);
        int n;
        if (m_int16) {
            m_shorts.resize(frames * size_t(m_chans));
            // The count is in samples, not frames: m_shorts holds frames times channels.
            FloatToShort(data, m_shorts.data(), m_shorts.size());
            // LAME's interleaved calls expect sample pairs, so mono goes through the
            // separate-channel call with no right channel.
            n = m_chans == 1 ? lame_encode_buffer(m_lame.get(), m_shorts.data(), nullptr, int(frames), out.data() + at,
                                                  int(room))
                             : lame_encode_buffer_interleaved(m_lame.get(), m_shorts.data(), int(frames),
                                                              out.data() + at, int(room));
        } else {
            n = m_chans == 1 ? lame_encode_buffer_ieee_float(m_lame.get(), data, nullptr, int(frames), out.data() + at,
                                                             int(room))
                             : lame_encode_buffer_interleaved_ieee_float(m_lame.get(), data, int(frames),
                                                                         out.data() + at, int(room));
        }
        // Zero bytes is a normal result, because LAME collects input until it has a whole MP3
        // frame.
        out.resize(at + size_t(std::max(n, 0)));
        return n >= 0;
    }

    std::unique_ptr<lame_global_flags, LameCloser> m_lame;
    std::unique_ptr<soxr, SoxrCloser> m_resampler;
    const int m_chans;
    const double m_ratio;
    const bool m_int16;
    std::vector<float> m_resampled;
    std::vector<short> m_shorts;
};

} // namespace

// Null or empty text gives the defaults, and the last of a repeated option wins. "-b 192
// --resample 44.1" gives 192 kbit/s and 44100 Hz. On false, options may already hold the values
// read before the bad word.
bool ParseMp3Options(const char *text, Mp3Options &options)
{
    options = Mp3Options();
    std::istringstream in(text ? text : "");
    std::string word;
    while (in >> word) {
        std::string value;
        if (word != "-b" && word != "--resample")
            return false;
        if (!(in >> value))
            return false;
        double number = 0;
        if (!ParseNumber(value, number))
            return false;
        if (word == "-b") {
            if (number != std::floor(number) || number < 8 || number > 320)
                return false;
            options.kbps = int(number);
        } else {
            // LAME takes kHz ("44.1") as well as Hz.
            if (number < 1000)
                number *= 1000;
            // The range is tested after scaling, so "8" passes as 8000 Hz while "500" becomes
            // 500000 and is refused.
            if (number < 8000 || number > 384000)
                return false;
            options.resample = int(std::lround(number));
        }
    }
    return true;
}

int Mp3OutputRate(int sourceRate, int requested)
{
    // Zero or a negative request falls back to the source's rate.
    const int wanted = requested > 0 ? requested : sourceRate;
    if (wanted >= 48000)
        return 48000;
    // The MPEG rate nearest to the one wanted.
    int best = kMpegRates[0];
    // The strict comparison keeps the lower rate on a tie: 28000 is equally far from 24000 and
    // 32000 and gives 24000. A request of 40000 gives 44100.
    for (int r : kMpegRates)
        if (std::abs(r - wanted) < std::abs(best - wanted))
            best = r;
    return best;
}

// Sets error only on failure. Until the backend is built the smart pointers hold the handles, so
// each early return frees what exists by then.
std::unique_ptr<FormatBackend> MakeMp3Backend(int rate, int chans, const Mp3Options &options, SampleFormat format,
                                              int &error)
{
    if (chans < 1 || chans > 2) {
        error = BASS_ERROR_FORMAT;
        return nullptr;
    }
    const int outRate = Mp3OutputRate(rate, options.resample);
    std::unique_ptr<lame_global_flags, LameCloser> lame(lame_init());
    if (!lame) {
        error = BASS_ERROR_MEM;
        return nullptr;
    }
    // Input and output rates are set equal so that LAME does no resampling of its own; left unset,
    // the output rate would be LAME's choice and could differ from the one soxr converts to.
    lame_set_in_samplerate(lame.get(), outRate);
    lame_set_out_samplerate(lame.get(), outRate);
    lame_set_num_channels(lame.get(), chans);
    lame_set_mode(lame.get(), chans == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), options.kbps);
    lame_set_quality(lame.get(), 5);
    lame_set_bWriteVbrTag(lame.get(), 0); // a stream has no start to come back to
    // Must follow all the setters, as it checks them together and prepares the encoder from them.
    if (lame_init_params(lame.get()) < 0) {
        error = BASS_ERROR_ILLPARAM;
        return nullptr;
    }
    std::unique_ptr<soxr, SoxrCloser> resampler;
    if (outRate != rate) {
        soxr_error_t failed = nullptr;
        // Interleaved 32-bit floats on both sides, the layout Encode receives and EncodeFrames
        // expects.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(soxr_create(rate, outRate, unsigned(chans), &failed, &io, &quality, nullptr));
        if (failed || !resampler) {
            error = BASS_ERROR_MEM;
            return nullptr;
        }
    }
    // Ownership of both handles moves into the backend. Each format other than Float takes the
    // 16-bit path.
    return std::make_unique<Mp3Backend>(lame.release(), resampler.release(), chans, rate, outRate,
                                        format != SampleFormat::Float);
}

namespace {

// The sink is made once the options and the source are known to be good, so a refused start leaves no file.
template <typename MakeSink> HENCODE StartMp3(DWORD handle, const char *options, DWORD flags, MakeSink makeSink)
{
    NodePtr source = FindNode(handle);
    if (!source)
        return 0;
    Mp3Options parsed;
    if (!ParseMp3Options(options, parsed))
        return Fail(BASS_ERROR_ILLPARAM, HENCODE(0));
    int error = BASS_OK;
    auto backend = MakeMp3Backend(source->rate, source->chans, parsed, EncoderSampleFormat(flags, source->FloatOut()),
                                  error);
    if (!backend)
        return Fail(error, HENCODE(0));
    std::vector<std::shared_ptr<EncoderSink>> sinks;
    // makeSink sets the error code itself when it returns false.
    if (!makeSink(sinks, error))
        return Fail(error, HENCODE(0));
    return StartEncoder(handle, flags, std::move(backend), std::move(sinks));
}

} // namespace

} // namespace qbaudio

using namespace qbaudio;

extern "C" {

HENCODE BASS_Encode_MP3_Start(DWORD handle, const char *options, DWORD flags, ENCODEPROC *proc, void *user)
{
    return StartMp3(handle, options, flags, [&](std::vector<std::shared_ptr<EncoderSink>> &sinks, int &) {
        // Without a procedure the encoder starts with an empty sink list, which is not an error
        // here.
        if (proc)
            sinks.push_back(MakeProcSink(proc, user));
        return true;
    });
}

HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const char *options, DWORD flags, const char *filename)
{
    return StartMp3(handle, options, flags, [&](std::vector<std::shared_ptr<EncoderSink>> &sinks, int &error) {
        // A null name becomes an empty string, so MakeFileSink never receives a null pointer.
        auto sink = MakeFileSink(filename ? filename : "", error);
        if (!sink)
            return false;
        sinks.push_back(std::move(sink));
        return true;
    });
}

} // extern "C"
