// Format add-on over FFmpeg: every audio format FFmpeg reads that the built-in decoder does not.
#include "decode/AddonApi.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Longest time one open, read or seek may block before it fails (a slow or stuck source).
constexpr std::chrono::seconds kOperationLimit{10};
// Formats the engine plays; what a file or station claims is checked against them before anything is
// sized by it.
constexpr int kMinRate = 1000, kMaxRate = 384000, kMaxChannels = 8;
// Damaged packets in a row that are skipped before the data counts as ended.
constexpr int kMaxBadPackets = 1000;

bool Playable(int rate, int chans)
{
    return rate >= kMinRate && rate <= kMaxRate && chans >= 1 && chans <= kMaxChannels;
}

// Demuxers that open further files or URLs named inside the file (playlists, lists of files, image
// sequences): refused, the add-on reads the one local file it is given.
bool OpensFurtherFiles(const char *name)
{
    static const char *const kRefused[] = {"hls", "applehttp", "dash", "concat", "ffconcat", "image2", "sdp",
                                           "rtsp", "rtp", "mpjpeg", "tee", "imf", "webm_dash_manifest"};
    for (const char *refused : kRefused)
        if (std::strcmp(name, refused) == 0)
            return true;
    return false;
}

struct FfmpegDecoder {
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr; // an internet stream's bytes, read through the engine's callback
    QuenbarAddonStreamRead streamRead = nullptr;
    void *streamUser = nullptr;
    std::chrono::steady_clock::time_point deadline;
    int opens = 0; // I/O opened through the format context: only the file itself may be opened
    int (*defaultOpen)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    int rate = 0, chans = 0;
    // What `swr` converts from: a frame in another layout, rate or sample format gets a new converter
    // into the stream's first format (kept here: the codec's own layout follows the data).
    AVChannelLayout outLayout{}, inLayout{};
    int inRate = 0, inFormat = -1;
    long long position = 0;              // frame index of the next frame handed out
    long long startPts = AV_NOPTS_VALUE; // of the first frame from the start
    long long lastPts = AV_NOPTS_VALUE;  // of the frame now in `pending`
    std::vector<float> pending;          // converted frames not handed out yet
    size_t pendingOffset = 0;            // in frames
    long long skip = 0;                  // frames still to drop after a seek
    bool eof = false;
    int badPackets = 0; // damaged packets in a row

    ~FfmpegDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    // Sets up `swr` for frames in the given format, converted to the stream's first one.
    bool Convert(AVChannelLayout &layout, int fromRate, int fromFormat)
    {
        if (swr && fromRate == inRate && fromFormat == inFormat && av_channel_layout_compare(&layout, &inLayout) == 0)
            return true;
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        inRate = 0;
        if (!Playable(fromRate, layout.nb_channels) ||
            swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, rate, &layout, AVSampleFormat(fromFormat),
                                fromRate, 0, nullptr) < 0 ||
            swr_init(swr) < 0 || av_channel_layout_copy(&inLayout, &layout) < 0) {
            swr_free(&swr);
            return false;
        }
        inRate = fromRate;
        inFormat = fromFormat;
        return true;
    }

    // Converts one decoded frame into `pending`; returns false when nothing more can be decoded.
    bool DecodeMore()
    {
        for (;;) {
            int r = avcodec_receive_frame(codec, frame);
            if (r == 0) {
                const long long pts = frame->best_effort_timestamp;
                if (startPts == AV_NOPTS_VALUE)
                    startPts = pts;
                lastPts = pts;
                const int n = frame->nb_samples;
                // A frame whose format the data changed on the way (a station switching from stereo to
                // mono) is converted as it is, never read as if it were in the first one.
                if (n <= 0 || !Convert(frame->ch_layout, frame->sample_rate, frame->format)) {
                    av_frame_unref(frame);
                    continue;
                }
                const int room = swr_get_out_samples(swr, n);
                pending.resize(size_t(std::max(room, 0)) * size_t(chans));
                uint8_t *out[1] = {reinterpret_cast<uint8_t *>(pending.data())};
                const int got =
                    room > 0 ? swr_convert(swr, out, room, const_cast<const uint8_t **>(frame->extended_data), n) : 0;
                pending.resize(size_t(std::max(got, 0)) * size_t(chans));
                pendingOffset = 0;
                av_frame_unref(frame);
                if (got > 0)
                    return true;
                continue;
            }
            if (r == AVERROR_EOF)
                return false;
            if (r != AVERROR(EAGAIN))
                return false;
            if (eof)
                return false;
            r = av_read_frame(format, packet);
            // Damaged data is skipped: the demuxer looks for the next packet itself.
            if (r == AVERROR_INVALIDDATA && ++badPackets < kMaxBadPackets)
                continue;
            if (r < 0) {
                eof = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            badPackets = 0;
            if (packet->stream_index == stream)
                avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }

    void StartOperation() { deadline = std::chrono::steady_clock::now() + kOperationLimit; }

    long Read(float *out, long frames)
    {
        StartOperation();
        long done = 0;
        while (done < frames) {
            size_t avail = pending.size() / size_t(chans) - pendingOffset;
            if (avail == 0) {
                if (!DecodeMore())
                    break;
                continue;
            }
            if (skip > 0) {
                const size_t drop = std::min<size_t>(avail, size_t(skip));
                pendingOffset += drop;
                skip -= (long long)drop;
                continue;
            }
            const size_t n = std::min<size_t>(avail, size_t(frames - done));
            std::memcpy(out + size_t(done) * size_t(chans), &pending[pendingOffset * size_t(chans)],
                        n * size_t(chans) * sizeof(float));
            pendingOffset += n;
            done += long(n);
        }
        position += done;
        return done;
    }

    void Restart()
    {
        avcodec_flush_buffers(codec);
        if (swr)
            swr_init(swr);
        pending.clear();
        pendingOffset = 0;
        eof = false;
        skip = 0;
    }

    // Decodes from the start and drops frames up to `target`: exact whatever the container says.
    bool SeekFromStart(long long target)
    {
        const AVStream *s = format->streams[stream];
        if (av_seek_frame(format, stream, s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time, AVSEEK_FLAG_BACKWARD) <
            0)
            return false;
        Restart();
        skip = target;
        position = target;
        return true;
    }

    // Seeks half a second before the target (the decoder's pre-roll settles there) and drops frames up to
    // it, counting frames from the timestamps; falls back to decoding from the start when they are missing.
    bool Seek(long long target)
    {
        const long long from = target - rate / 2;
        if (from <= 0 || startPts == AV_NOPTS_VALUE)
            return SeekFromStart(target);
        const AVRational tb = format->streams[stream]->time_base;
        if (av_seek_frame(format, stream, startPts + av_rescale_q(from, AVRational{1, rate}, tb),
                          AVSEEK_FLAG_BACKWARD) < 0)
            return SeekFromStart(target);
        Restart();
        lastPts = AV_NOPTS_VALUE;
        if (!DecodeMore() || lastPts == AV_NOPTS_VALUE)
            return SeekFromStart(target);
        const long long at = av_rescale_q(lastPts - startPts, tb, AVRational{1, rate});
        if (at > target)
            return SeekFromStart(target);
        skip = target - at;
        position = target;
        return true;
    }
};

// A stream waits for the network as long as the engine lets it; the engine ends its reads itself.
int Interrupted(void *opaque)
{
    const auto *d = static_cast<FfmpegDecoder *>(opaque);
    return !d->streamRead && std::chrono::steady_clock::now() > d->deadline ? 1 : 0;
}

int ReadStream(void *opaque, uint8_t *buffer, int size)
{
    auto *d = static_cast<FfmpegDecoder *>(opaque);
    const long got = d->streamRead(d->streamUser, buffer, size);
    return got > 0 ? int(got) : AVERROR_EOF;
}

// The first open is the file itself; a demuxer that asks for any further file or URL is refused.
int OpenOnlyTheFile(AVFormatContext *format, AVIOContext **pb, const char *url, int flags, AVDictionary **options)
{
    auto *d = static_cast<FfmpegDecoder *>(format->opaque);
    if (d->opens++ > 0)
        return AVERROR(EPERM);
    return d->defaultOpen(format, pb, url, flags, options);
}

// Finds the audio stream of an opened input and sets up its decoder; fills `fmt` on success.
void *Prepare(FfmpegDecoder *d, int prescan, QuenbarAddonFormat *fmt, int *error)
{
    if (!d->format->iformat || OpensFurtherFiles(d->format->iformat->name)) {
        delete d;
        return nullptr;
    }
    const AVCodec *codec = nullptr;
    if (avformat_find_stream_info(d->format, nullptr) < 0 ||
        (d->stream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) < 0 || !codec) {
        delete d;
        return nullptr;
    }
    for (unsigned i = 0; i < d->format->nb_streams; ++i)
        if (int(i) != d->stream)
            d->format->streams[i]->discard = AVDISCARD_ALL;
    d->codec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(d->codec, d->format->streams[d->stream]->codecpar);
    if (avcodec_open2(d->codec, codec, nullptr) < 0) {
        *error = BASS_ERROR_CODEC;
        delete d;
        return nullptr;
    }
    d->rate = d->codec->sample_rate;
    d->chans = d->codec->ch_layout.nb_channels;
    if (!Playable(d->rate, d->chans)) {
        *error = BASS_ERROR_FORMAT;
        delete d;
        return nullptr;
    }
    if (av_channel_layout_copy(&d->outLayout, &d->codec->ch_layout) < 0 ||
        !d->Convert(d->codec->ch_layout, d->rate, d->codec->sample_fmt)) {
        delete d;
        return nullptr;
    }
    // Once the format is known, a demuxer that lost its place may look for the next packet as far as it
    // takes (ADTS looks no further than the probe size otherwise, and a stretch of damage ends the data).
    d->format->probesize = INT64_MAX;
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    long long frames = -1;
    if (prescan) {
        // An exact length needs every frame decoded once.
        std::vector<float> scratch(4096 * size_t(d->chans));
        frames = 0;
        for (long got; (got = d->Read(scratch.data(), 4096)) > 0;)
            frames += got;
        d->SeekFromStart(0);
    } else {
        const AVStream *s = d->format->streams[d->stream];
        if (s->duration != AV_NOPTS_VALUE)
            frames = av_rescale_q(s->duration, s->time_base, AVRational{1, d->rate});
    }
    fmt->rate = d->rate;
    fmt->chans = d->chans;
    fmt->frames = frames;
    fmt->ctype = 0;
    const int64_t bitRate = d->format->streams[d->stream]->codecpar->bit_rate;
    fmt->kbps = bitRate > 0 ? int(bitRate / 1000) : 0;
    *error = BASS_OK;
    return d;
}

FfmpegDecoder *NewDecoder()
{
    auto d = new FfmpegDecoder;
    d->format = avformat_alloc_context();
    if (!d->format) {
        delete d;
        return nullptr;
    }
    d->StartOperation();
    d->format->interrupt_callback.callback = &Interrupted;
    d->format->interrupt_callback.opaque = d;
    d->format->opaque = d;
    d->defaultOpen = d->format->io_open;
    d->format->io_open = &OpenOnlyTheFile;
    return d;
}

void *Open(const char *path, int prescan, QuenbarAddonFormat *fmt, int *error)
{
    *error = BASS_ERROR_FILEFORM;
    // A local regular file only: a FIFO or a device would block the open.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    FfmpegDecoder *d = NewDecoder();
    if (!d)
        return nullptr;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The "file:" prefix keeps a name with a colon from being read as another protocol.
    const std::string url = std::string("file:") + path;
    const int opened = avformat_open_input(&d->format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // avformat_open_input frees the context on failure.
        d->format = nullptr;
        delete d;
        return nullptr;
    }
    return Prepare(d, prescan, fmt, error);
}

// An internet stream: the bytes come from the engine, which fetched them over http or https; the add-on
// itself opens nothing, neither the address nor anything the data names.
void *OpenStream(QuenbarAddonStreamRead read, void *user, const char *name, QuenbarAddonFormat *fmt, int *error)
{
    *error = BASS_ERROR_FILEFORM;
    FfmpegDecoder *d = NewDecoder();
    if (!d)
        return nullptr;
    d->streamRead = read;
    d->streamUser = user;
    d->opens = 1; // the input is open already: any further open is refused
    constexpr int kBufferBytes = 16384;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferBytes));
    d->io = buffer ? avio_alloc_context(buffer, kBufferBytes, 0, d, &ReadStream, nullptr, nullptr) : nullptr;
    if (!d->io) {
        av_free(buffer);
        delete d;
        return nullptr;
    }
    d->io->seekable = 0;
    d->format->pb = d->io;
    d->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Enough of a live stream to know its format, without waiting seconds for it.
    d->format->probesize = 65536;
    d->format->max_analyze_duration = AV_TIME_BASE;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    const int opened = avformat_open_input(&d->format, name ? name : "", nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        d->format = nullptr;
        delete d;
        return nullptr;
    }
    return Prepare(d, 0, fmt, error);
}

long Read(void *d, float *out, long frames)
{
    return static_cast<FfmpegDecoder *>(d)->Read(out, frames);
}

int Seek(void *d, long long frame)
{
    auto *dec = static_cast<FfmpegDecoder *>(d);
    dec->StartOperation();
    if (frame < 0)
        return 0;
    // Short forward seeks continue decoding; others go through the container's index.
    if (frame >= dec->position && frame - dec->position < dec->rate) {
        dec->skip += frame - dec->position;
        dec->position = frame;
        return 1;
    }
    return dec->Seek(frame) ? 1 : 0;
}

void Close(void *d)
{
    delete static_cast<FfmpegDecoder *>(d);
}

// What the program offers to open: the formats this add-on decodes, and with them those the built-in
// decoder reads beyond WAV, AIFF, Ogg Vorbis and MP3 (FFmpeg reads each of them too).
const BASS_PLUGINFORM kFormats[] = {
    {0x10b00, "MPEG-4 audio (AAC, ALAC)", "*.m4a;*.mp4;*.aac;*.m4b"},
    {0x10b01, "Windows Media Audio", "*.wma"},
    {0x10b02, "Matroska / WebM audio", "*.mka;*.webm"},
    {0x10b03, "Free Lossless Audio Codec", "*.flac"},
    {0x10b04, "Opus", "*.opus"},
    {0x10b05, "Ogg audio (FLAC, Opus, Speex, Vorbis)", "*.oga"},
    {0x10b06, "Speex", "*.spx"},
    {0x10b07, "MPEG-1/2 Audio Layer II", "*.mp2;*.mpa"},
    {0x10b08, "AIFF-C", "*.aifc"},
    {0x10b09, "Sun / NeXT Audio", "*.au;*.snd"},
    {0x10b0a, "Core Audio Format", "*.caf"},
    {0x10b0b, "Sony Wave64", "*.w64"},
    {0x10b0c, "RF64", "*.rf64"},
    {0x10b0d, "WavPack", "*.wv"},
    {0x10b0e, "True Audio", "*.tta"},
    {0x10b0f, "Dolby Digital (AC-3, E-AC-3)", "*.ac3;*.eac3"},
    {0x10b10, "DTS Coherent Acoustics", "*.dts"},
    {0x10b11, "IRCAM sound file", "*.sf"},
    {0x10b12, "NIST SPHERE", "*.sph"},
};

const QuenbarAddon kAddon = {
    QUENBAR_ADDON_ABI, {0x02040000, sizeof(kFormats) / sizeof(kFormats[0]), kFormats}, &Open, &Read, &Seek, &Close,
    &OpenStream,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuenbarAddon *quenbar_audio_addon(void)
{
    return &kAddon;
}
