// A FLAC internet stream (native, "fLaC" first) through libFLAC, which reads frames of any size the format
// allows (hi-res stations send frames of hundreds of kilobytes).
#include "Core.h"
#include "decode/Decoder.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <vector>

namespace qbaudio {

namespace {

// Turns a forward-only byte source into interleaved float frames with libFLAC. Open reads up to
// the end of the metadata, where the Metadata callback stores the format that every later frame
// must match. After that Read drives everything: when its buffer is empty it asks libFLAC for one
// more step, which pulls bytes through ReadBytes and puts samples into m_pending through Write.
// The callbacks run inside those libFLAC calls and reach the object through the pointer given at
// init, so the state is plain members without a lock.
class FlacStreamDecoder : public Decoder {
public:
    FlacStreamDecoder(QuenbarAddonStreamRead read, void *user) : m_read(read), m_user(user) {}
    ~FlacStreamDecoder() override
    {
        if (m_decoder) {
            FLAC__stream_decoder_finish(m_decoder);
            FLAC__stream_decoder_delete(m_decoder);
        }
    }
    // The header's format is checked before anything is sized by it; `error` says why an open failed.
    bool Open(int &error)
    {
        // This value covers the failures below that set nothing else. It also stays in place after
        // a successful open, so a caller has to go by the result and not by `error`.
        error = BASS_ERROR_FILEFORM;
        m_decoder = FLAC__stream_decoder_new();
        if (!m_decoder) {
            error = BASS_ERROR_MEM;
            return false;
        }
        FLAC__stream_decoder_set_md5_checking(m_decoder, false);
        // The four null callbacks are seek, tell, length and eof: libFLAC then treats the source
        // as one it cannot seek in. It keeps `this` for the callbacks, so the object must stay at
        // its address from here on.
        if (FLAC__stream_decoder_init_stream(m_decoder, &ReadBytes, nullptr, nullptr, nullptr, nullptr, &Write,
                                             &Metadata, &Error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        // Reaching the end of the data also counts as success for libFLAC, so a rate still at 0 is
        // what shows that no STREAMINFO block came.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || m_rate == 0)
            return false;
        if (!PlayableFormat(m_rate, m_chans) || m_bits < 4 || m_bits > 32) {
            error = BASS_ERROR_FORMAT;
            return false;
        }
        return true;
    }
    int Rate() const override { return m_rate; }
    int Channels() const override { return m_chans; }
    // No length is given, even if the header holds a sample total; Metadata does not keep it.
    int64_t Frames() const override { return -1; }
    size_t Read(float *out, size_t frames) override
    {
        const size_t c = size_t(m_chans);
        size_t done = 0;
        while (done < frames) {
            // Counted in frames: 8192 pending floats in stereo with an offset of 1000 leave 4096 -
            // 1000 = 3096.
            const size_t avail = m_pending.size() / c - m_offset;
            if (avail == 0) {
                m_pending.clear();
                m_offset = 0;
                if (m_ended)
                    break;
                // One step may be a metadata block or a damaged frame and add nothing, so the loop
                // checks the buffer again instead of expecting samples.
                const bool decoded = FLAC__stream_decoder_process_single(m_decoder);
                const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(m_decoder);
                // The end is only noted here. The next pass still hands out what this step
                // decoded, and the loop stops once that is used up.
                m_ended = !decoded || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
                          state == FLAC__STREAM_DECODER_ABORTED;
                continue;
            }
            const size_t n = std::min(avail, frames - done);
            std::copy_n(&m_pending[m_offset * c], n * c, out + done * c);
            m_offset += n;
            done += n;
        }
        return done;
    }
    bool Seek(int64_t) override { return false; }
    DWORD ChannelType() const override { return BASS_CTYPE_STREAM_FLAC; }

private:
    static FLAC__StreamDecoderReadStatus ReadBytes(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                                   void *self)
    {
        auto *d = static_cast<FlacStreamDecoder *>(self);
        // The cap of 1 << 20 bytes keeps the size within a long. A result of 0 or below is passed
        // on as the end of the stream.
        const long got = *bytes > 0 ? d->m_read(d->m_user, buffer, long(std::min<size_t>(*bytes, 1 << 20))) : 0;
        *bytes = got > 0 ? size_t(got) : 0;
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    static void Metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *self)
    {
        auto *d = static_cast<FlacStreamDecoder *>(self);
        // Only the first STREAMINFO counts; a nonzero rate marks it as seen.
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || d->m_rate)
            return;
        d->m_rate = metadata->data.stream_info.sample_rate;
        d->m_chans = int(metadata->data.stream_info.channels);
        d->m_bits = int(metadata->data.stream_info.bits_per_sample);
    }
    // A frame in another format than the stream's header gave ends the stream, as a new Ogg link does.
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                const FLAC__int32 *const buffer[], void *self)
    {
        auto *d = static_cast<FlacStreamDecoder *>(self);
        const FLAC__FrameHeader &h = frame->header;
        if (int(h.channels) != d->m_chans || int(h.sample_rate) != d->m_rate || int(h.bits_per_sample) != d->m_bits)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        const size_t c = size_t(d->m_chans);
        // Maps full scale to -1..1: with 16 bits the factor is 1/32768, so -32768 becomes -1.0 and
        // 32767 just under 1.0. The 64-bit one keeps the shift by 31 for 32-bit samples in range,
        // and Open has refused widths below 4.
        const float scale = 1.0f / float(1ull << (d->m_bits - 1));
        const size_t at = d->m_pending.size();
        d->m_pending.resize(at + size_t(h.blocksize) * c);
        // Taken after the resize, which may move the buffer.
        float *out = &d->m_pending[at];
        for (unsigned f = 0; f < h.blocksize; ++f)
            for (size_t ch = 0; ch < c; ++ch)
                *out++ = float(buffer[ch][f]) * scale;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // Damaged frames are skipped: libFLAC looks for the next frame by itself.
    static void Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *) {}

    QuenbarAddonStreamRead m_read;
    void *m_user;
    FLAC__StreamDecoder *m_decoder = nullptr;
    int m_rate = 0, m_chans = 0, m_bits = 0;
    std::vector<float> m_pending; // decoded frames not handed out yet
    size_t m_offset = 0;          // in frames
    bool m_ended = false;
};

} // namespace

std::unique_ptr<Decoder> OpenFlacStream(QuenbarAddonStreamRead read, void *user, int &error)
{
    // When Open fails, the destructor frees whatever libFLAC decoder it had already made.
    auto decoder = std::make_unique<FlacStreamDecoder>(read, user);
    if (!decoder->Open(error))
        return nullptr;
    return decoder;
}

} // namespace qbaudio
