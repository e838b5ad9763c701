// Internet streams: libcurl fetches on a network thread, in-stream meta blocks are taken out, a decoder
// picked from the first bytes decodes (libmpg123 on the network thread; libvorbis or an add-on on a decoder
// thread fed through a pipe), and the PCM waits in a ring for whoever pulls the stream. Only http and https
// are opened. What a station claims is checked before anything is sized by it, no exception leaves the
// threads, and the log says why a playing stream ended or went silent.
#include "decode/Decoder.h"
#include "graph/Nodes.h"

#include <curl/curl.h>
#include <mpg123.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

namespace qbaudio {

namespace {

constexpr long kConnectTimeoutSeconds = 5;
// How long the open waits for the first decoded audio.
constexpr auto kOpenTimeout = std::chrono::seconds(10);
// Seconds of decoded audio held ahead of the reader.
constexpr double kRingSeconds = 10.0;
// A stream that sends nothing for this long is over.
constexpr long kStallSeconds = 20;
// Data that gives no audio for this long (and at least this much of it) is reported as undecodable.
constexpr auto kSilentTime = std::chrono::seconds(10);
constexpr uint64_t kSilentBytes = 16 * 1024;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct CurlCloser {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct Mpg123Closer {
    void operator()(mpg123_handle *h) const { mpg123_delete(h); }
};

// What the network thread and the stream share. The thread holds it, so a freed stream never waits for
// the network: the thread notices the abort and ends on its own.
struct UrlShared {
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false, failed = false;
    int error = BASS_OK;
    int rate = 0, chans = 0;
    std::atomic<bool> abort{false};
    std::atomic<bool> finished{false}; // the download ended (or failed) after the open
    std::atomic<float> kbps{0};
    std::atomic<DWORD> ctype{BASS_CTYPE_STREAM_MP3};
    std::string headers, meta;
    bool icy = false;
    std::weak_ptr<Node> node; // for the meta-data syncs

    // Decoded frames; single producer (network thread), single consumer (the pulling thread).
    std::vector<float> ring;
    size_t ringFrames = 0;
    std::atomic<uint64_t> written{0}, read{0};

    // Bytes handed to the decoder in all, and how many of them and when it last gave audio.
    std::atomic<uint64_t> fed{0}, fedAtAudio{0};
    std::atomic<int64_t> audioAt{0};
    std::atomic<bool> silent{false}; // reported as giving no audio

    DOWNLOADPROC *proc = nullptr;
    void *user = nullptr;
};

class UrlNode : public Node {
public:
    UrlNode(const std::shared_ptr<UrlShared> &shared, DWORD flags)
        : Node(NodeKind::Url, shared->rate, shared->chans, flags), m_shared(shared)
    {
    }
    ~UrlNode() override { m_shared->abort = true; }
    bool ActiveLocked() override
    {
        if (stopped || ended)
            return false;
        return !(m_shared->finished.load() && Buffered() == 0);
    }
    int64_t Available() override { return int64_t(Buffered()); }
    bool Seek(int64_t frame, bool) override { return frame == position; }
    DWORD ChannelType() override { return m_shared->ctype.load(); }
    float BitrateKbps() override { return m_shared->kbps.load(); }
    bool Tag(DWORD type, std::string &text) override
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (type == BASS_TAG_META) {
            if (m_shared->meta.empty())
                return false;
            text = m_shared->meta;
            return true;
        }
        if ((type == BASS_TAG_HTTP && !m_shared->icy) || (type == BASS_TAG_ICY && m_shared->icy)) {
            text = m_shared->headers;
            return true;
        }
        return false;
    }

protected:
    size_t Produce(float *out, size_t frames) override
    {
        UrlShared &s = *m_shared;
        const uint64_t r = s.read.load(std::memory_order_relaxed);
        const uint64_t w = s.written.load(std::memory_order_acquire);
        frames = std::min<size_t>(frames, size_t(w - r));
        const size_t c = size_t(chans);
        const size_t at = size_t(r % s.ringFrames);
        const size_t first = std::min(frames, s.ringFrames - at);
        std::memcpy(out, &s.ring[at * c], first * c * sizeof(float));
        if (first < frames)
            std::memcpy(out + first * c, &s.ring[0], (frames - first) * c * sizeof(float));
        s.read.store(r + frames, std::memory_order_release);
        return frames;
    }
    // Only the end of the download (with nothing left) ends the stream; a gap is a stall.
    bool FiniteSource() override { return m_shared->finished.load() && Buffered() == 0; }

private:
    size_t Buffered() const { return size_t(m_shared->written.load() - m_shared->read.load()); }
    std::shared_ptr<UrlShared> m_shared;
};

// Bytes from the network thread to a decoder thread. Either side may give up: the writer closes (the
// download ended), the reader leaves (its decoder failed or ended), or the stream is freed (abort).
class BytePipe {
public:
    BytePipe(const std::atomic<bool> &abort, std::atomic<uint64_t> &fed) : m_abort(abort), m_fed(fed) {}
    // Waits for room; false when the reader has left or the stream was freed.
    bool Write(const uint8_t *data, size_t length)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (length > 0) {
            m_changed.wait_for(lock, std::chrono::milliseconds(50),
                               [&] { return m_readerGone || m_abort.load() || m_bytes.size() < kCapacity; });
            if (m_readerGone || m_abort.load())
                return false;
            const size_t n = std::min(length, kCapacity - m_bytes.size());
            if (n == 0)
                continue;
            m_bytes.insert(m_bytes.end(), data, data + n);
            data += n;
            length -= n;
            m_changed.notify_all();
        }
        return true;
    }
    // Waits for data; 0 once the writer closed and all was read, or when the stream was freed.
    long Read(uint8_t *out, long size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_bytes.empty() && !m_closed && !m_abort.load())
            m_changed.wait_for(lock, std::chrono::milliseconds(50));
        if (m_abort.load())
            return 0;
        const size_t n = std::min(m_bytes.size(), size_t(std::max(size, 0L)));
        std::copy(m_bytes.begin(), m_bytes.begin() + long(n), out);
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + long(n));
        m_fed += n;
        m_changed.notify_all();
        return long(n);
    }
    void Close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    void ReaderGone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_readerGone = true;
        m_changed.notify_all();
    }
    static long ReadCallback(void *self, unsigned char *buffer, long bytes)
    {
        return static_cast<BytePipe *>(self)->Read(buffer, bytes);
    }

private:
    static constexpr size_t kCapacity = 256 * 1024;
    const std::atomic<bool> &m_abort;
    std::atomic<uint64_t> &m_fed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_bytes;
    bool m_closed = false, m_readerGone = false;
};

enum class Codec { Undecided, Mpeg, Vorbis, Flac, Addon };

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Picks the decoder from the first bytes of audio and the response's content type. Ogg carries Vorbis
// (libvorbis) or something else (Opus, FLAC: the add-on); native FLAC goes to libFLAC; ADTS and the AAC
// types go to the add-on; the rest is MPEG audio, as every stream was before other formats were read.
Codec PickCodec(const std::string &head, const std::string &contentType)
{
    if (StartsWith(head, "fLaC"))
        return Codec::Flac;
    if (StartsWith(head, "OggS"))
        return head.find("\x01vorbis") != std::string::npos ? Codec::Vorbis : Codec::Addon;
    const bool adts = head.size() >= 2 && uint8_t(head[0]) == 0xff && (uint8_t(head[1]) & 0xf6) == 0xf0;
    static const char *const kAddonTypes[] = {"audio/aac", "audio/aacp",      "audio/x-aac", "audio/mp4",
                                              "audio/ogg", "application/ogg", "audio/opus",  "audio/flac"};
    for (const char *type : kAddonTypes)
        if (StartsWith(contentType, type))
            return Codec::Addon;
    return adts ? Codec::Addon : Codec::Mpeg;
}

// The address as the log shows it: without credentials or a query, which may hold a key.
std::string LoggedAddress(const std::string &url)
{
    std::string shown = url.substr(0, url.find_first_of("?#"));
    const size_t host = shown.find("://");
    const size_t from = host == std::string::npos ? 0 : host + 3;
    const size_t at = shown.find('@', from);
    if (at != std::string::npos && at < shown.find('/', from))
        shown.erase(from, at + 1 - from);
    return shown;
}

void Report(const std::string &url, const std::string &what)
{
    LibraryMessage(("internet stream " + LoggedAddress(url) + ": " + what).c_str());
}

// Ends a stream whose network thread failed before it could say so itself.
void FailShared(UrlShared &shared, int error)
{
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (!shared.opened) {
        shared.failed = true;
        shared.error = error;
    }
    shared.finished = true;
    shared.changed.notify_all();
}

// The network thread's work: strips meta blocks, decodes, fills the ring.
class Download {
public:
    explicit Download(std::shared_ptr<UrlShared> shared) : m_shared(std::move(shared)) {}
    // Also on the way out of an exception: the decoder thread is let go and waited for.
    ~Download() { EndWorker(); }

    void Run(const std::string &url)
    {
        m_url = url;
        std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
        int err = MPG123_OK;
        m_decoder.reset(mpg123_new(nullptr, &err));
        if (!curl || !m_decoder || mpg123_open_feed(m_decoder.get()) != MPG123_OK) {
            Finish(BASS_ERROR_MEM);
            return;
        }
        mpg123_param(m_decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_format_none(m_decoder.get());
        const long *rates = nullptr;
        size_t count = 0;
        mpg123_rates(&rates, &count);
        for (size_t i = 0; i < count; ++i)
            mpg123_format(m_decoder.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        curl_slist *headers = curl_slist_append(nullptr, "Icy-MetaData: 1");
        // Shoutcast servers answer with this status line.
        curl_slist *aliases = curl_slist_append(nullptr, "ICY 200 OK");
        CURL *c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_HTTP200ALIASES, aliases);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "Quenbar");
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Download::Header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Download::Body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Download::Progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        const CURLcode result = curl_easy_perform(c);
        curl_slist_free_all(headers);
        curl_slist_free_all(aliases);
        // A stream shorter than the look at its start is still decoded.
        if (m_codec == Codec::Undecided && !m_head.empty() && !m_shared->abort.load() && m_decodeError == BASS_OK)
            Decide();
        const bool decoderLeft = m_readerLeft.load();
        EndWorker();
        int error = BASS_ERROR_FILEOPEN;
        if (result == CURLE_OPERATION_TIMEDOUT)
            error = BASS_ERROR_TIMEOUT;
        else if (result == CURLE_OK || result == CURLE_WRITE_ERROR)
            error = BASS_ERROR_FILEFORM; // the data ended (or was refused) before any audio was found
        if (m_decodeError != BASS_OK)
            error = m_decodeError;
        if (m_announced && !m_shared->abort.load()) {
            std::string why;
            if (m_failedInside)
                why = "an error inside the engine";
            else if (decoderLeft || result == CURLE_WRITE_ERROR)
                why = "the station's data could not be decoded any further";
            else if (result == CURLE_OK)
                why = "the station closed the connection";
            else if (result == CURLE_OPERATION_TIMEDOUT)
                why = "the station sent nothing for " + std::to_string(kStallSeconds) + " s";
            else
                why = curl_easy_strerror(result);
            Report(m_url, "ended: " + why);
        }
        Finish(error);
    }

private:
    // libcurl calls back through C: nothing may be thrown through it, so a failure ends the transfer.
    static size_t Header(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Download *>(self);
        size_t taken = 0;
        RunGuarded(
            "internet stream", [&] { taken = d->TakeHeader(data, size * count); }, [&] { d->FailInside(); });
        return taken;
    }

    size_t TakeHeader(char *data, size_t length)
    {
        Download *d = this;
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard<std::mutex> lock(d->m_shared->mutex);
        if (line.compare(0, 4, "ICY ") == 0 || line.compare(0, 5, "HTTP/") == 0) {
            // A new response (after a redirect): its headers replace the earlier ones.
            d->m_shared->headers.clear();
            d->m_shared->icy = line.compare(0, 4, "ICY ") == 0;
            d->m_metaInterval = 0;
        }
        if (!line.empty())
            d->m_shared->headers.append(line).push_back('\0');
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        auto value = [&](const char *name) -> const char * {
            const size_t n = std::strlen(name);
            return lower.compare(0, n, name) == 0 ? line.c_str() + n : nullptr;
        };
        if (const char *v = value("icy-metaint:"))
            d->m_metaInterval = std::strtoul(v, nullptr, 10);
        if (const char *v = value("icy-br:"))
            d->m_shared->kbps = float(std::strtod(v, nullptr));
        if (value("content-type:")) {
            d->m_contentType = lower.substr(std::strlen("content-type:"));
            d->m_contentType.erase(0, d->m_contentType.find_first_not_of(" \t"));
        }
        return length;
    }

    void FailInside()
    {
        m_failedInside = true;
        if (m_decodeError == BASS_OK)
            m_decodeError = BASS_ERROR_UNKNOWN;
    }

    static int Progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Download *>(self)->m_shared->abort.load() ? 1 : 0;
    }

    static size_t Body(char *data, size_t size, size_t count, void *self)
    {
        auto *d = static_cast<Download *>(self);
        const size_t length = size * count;
        bool taken = false;
        RunGuarded(
            "internet stream",
            [&] {
                if (d->m_shared->proc)
                    d->m_shared->proc(data, DWORD(length), d->m_shared->user);
                taken = d->Take(reinterpret_cast<const uint8_t *>(data), length);
                d->WatchForSilence();
            },
            [&] { d->FailInside(); });
        return taken ? length : 0;
    }

    // Data that keeps coming without giving audio: the station plays silence as far as anyone can hear,
    // so the log says so (once, and again when audio comes back).
    void WatchForSilence()
    {
        UrlShared &s = *m_shared;
        if (!m_announced || s.silent.load())
            return;
        const uint64_t bytes = s.fed.load() - s.fedAtAudio.load();
        if (bytes < kSilentBytes || NowNs() - s.audioAt.load() < std::chrono::nanoseconds(kSilentTime).count())
            return;
        s.silent = true;
        Report(m_url, "no audio could be decoded from the last " + std::to_string(bytes / 1024) + " KB of data");
    }

    // Splits audio from meta blocks: every metaInterval audio bytes one length byte and length × 16 bytes.
    bool Take(const uint8_t *data, size_t length)
    {
        size_t at = 0;
        while (at < length) {
            if (m_shared->abort.load())
                return false;
            if (m_metaInterval == 0) {
                if (!Audio(data + at, length - at))
                    return false;
                break;
            }
            if (m_metaLeft > 0) {
                const size_t n = std::min(m_metaLeft, length - at);
                m_metaBlock.append(reinterpret_cast<const char *>(data + at), n);
                at += n;
                if ((m_metaLeft -= n) == 0)
                    NewMeta();
                continue;
            }
            if (m_audioLeft == 0 && m_awaitLength) {
                m_metaLeft = size_t(data[at++]) * 16;
                m_awaitLength = false;
                m_metaBlock.clear();
                if (m_metaLeft == 0)
                    m_audioLeft = m_metaInterval;
                continue;
            }
            if (m_audioLeft == 0)
                m_audioLeft = m_metaInterval;
            const size_t n = std::min(m_audioLeft, length - at);
            if (!Audio(data + at, n))
                return false;
            at += n;
            if ((m_audioLeft -= n) == 0)
                m_awaitLength = true;
        }
        return true;
    }

    void NewMeta()
    {
        m_audioLeft = m_metaInterval;
        while (!m_metaBlock.empty() && m_metaBlock.back() == '\0')
            m_metaBlock.pop_back();
        if (m_metaBlock.empty())
            return;
        std::vector<Sync> syncs;
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->meta = m_metaBlock;
        }
        if (NodePtr node = m_shared->node.lock()) {
            std::lock_guard lock(node->mutex);
            for (const Sync &s : node->syncs)
                if ((s.type & 0xffff) == BASS_SYNC_META)
                    syncs.push_back(s);
        }
        for (const Sync &s : syncs)
            PostSync(s.proc, s.id, s.channel, 0, s.user);
    }

    // Audio bytes, meta blocks taken out: held until the decoder is picked, then handed to it.
    bool Audio(const uint8_t *data, size_t length)
    {
        if (m_codec == Codec::Undecided) {
            m_head.append(reinterpret_cast<const char *>(data), length);
            return m_head.size() < kHeadBytes || Decide();
        }
        if (m_codec == Codec::Mpeg)
            return Decode(data, length);
        return m_pipe->Write(data, length);
    }

    bool Decide()
    {
        m_codec = PickCodec(m_head, m_contentType);
        std::string head;
        head.swap(m_head);
        const auto *bytes = reinterpret_cast<const uint8_t *>(head.data());
        if (m_codec == Codec::Mpeg)
            return Decode(bytes, head.size());
        m_pipe = std::make_unique<BytePipe>(m_shared->abort, m_shared->fed);
        m_worker = std::thread([this] {
            RunGuarded(
                "internet stream decoder", [this] { DecodeStream(); },
                [this] {
                    FailInside();
                    m_readerLeft = true;
                    m_pipe->ReaderGone();
                });
        });
        return m_pipe->Write(bytes, head.size());
    }

    void EndWorker()
    {
        if (!m_worker.joinable())
            return;
        m_pipe->Close();
        m_worker.join();
    }

    // The decoder thread of Ogg Vorbis, FLAC and add-on streams.
    void DecodeStream()
    {
        std::unique_ptr<Decoder> decoder;
        int error = BASS_ERROR_FILEFORM;
        if (m_codec == Codec::Vorbis)
            decoder = OpenVorbisStream(&BytePipe::ReadCallback, m_pipe.get(), error);
        else if (m_codec == Codec::Flac)
            decoder = OpenFlacStream(&BytePipe::ReadCallback, m_pipe.get(), error);
        else
            decoder = OpenStreamWithAddons(&BytePipe::ReadCallback, m_pipe.get(), m_url, error);
        if (decoder) {
            m_shared->ctype = decoder->ChannelType();
            if (decoder->Kbps() > 0)
                m_shared->kbps = float(decoder->Kbps());
            if (Opened(decoder->Rate(), decoder->Channels())) {
                std::vector<float> block(kBlockFrames * size_t(decoder->Channels()));
                for (size_t got; (got = decoder->Read(block.data(), kBlockFrames)) > 0;) {
                    if (!Store(block.data(), got))
                        break;
                    Announce();
                }
            }
        } else if (error != BASS_ERROR_FILEFORM) {
            m_decodeError = error;
        }
        m_readerLeft = true;
        m_pipe->ReaderGone();
    }

    void Announce()
    {
        if (m_announced)
            return;
        // The open returns once the first frames are there: format and bitrate are known.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->opened = true;
        m_announced = true;
        m_shared->changed.notify_all();
    }

    bool Decode(const uint8_t *data, size_t length)
    {
        if (mpg123_feed(m_decoder.get(), data, length) != MPG123_OK)
            return false;
        m_shared->fed += length;
        for (;;) {
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            off_t frame = 0;
            const int r = mpg123_decode_frame(m_decoder.get(), &frame, &audio, &bytes);
            if (r == MPG123_NEW_FORMAT) {
                long rate = 0;
                int chans = 0, encoding = 0;
                mpg123_getformat(m_decoder.get(), &rate, &chans, &encoding);
                if (!Opened(int(rate), chans))
                    return false;
                continue;
            }
            if (r == MPG123_NEED_MORE)
                return true;
            if (r != MPG123_OK)
                continue; // a damaged frame: the decoder resyncs on the next one
            mpg123_frameinfo info{};
            if (mpg123_info(m_decoder.get(), &info) == MPG123_OK && info.bitrate > 0)
                m_shared->kbps = float(info.bitrate);
            if (!Store(reinterpret_cast<const float *>(audio), bytes / sizeof(float) / size_t(m_shared->chans)))
                return false;
            Announce();
        }
    }

    // The first format found opens the stream; a later change of format is not followed. A format the
    // engine cannot play is refused before the ring is sized by it.
    bool Opened(int rate, int chans)
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (m_shared->rate)
            return true;
        if (!PlayableFormat(rate, chans)) {
            m_decodeError = BASS_ERROR_FORMAT;
            return false;
        }
        m_shared->rate = rate;
        m_shared->chans = chans;
        m_shared->ringFrames = size_t(rate * kRingSeconds);
        m_shared->ring.assign(m_shared->ringFrames * size_t(chans), 0.0f);
        return true;
    }

    // Waits for room: a live server sends in real time, so the reader frees it as fast as it comes.
    bool Store(const float *data, size_t frames)
    {
        UrlShared &s = *m_shared;
        const size_t c = size_t(s.chans);
        while (frames > 0) {
            const uint64_t w = s.written.load(std::memory_order_relaxed);
            const size_t room = s.ringFrames - size_t(w - s.read.load(std::memory_order_acquire));
            if (room == 0) {
                if (s.abort.load())
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            const size_t n = std::min(frames, room);
            const size_t at = size_t(w % s.ringFrames);
            const size_t first = std::min(n, s.ringFrames - at);
            std::memcpy(&s.ring[at * c], data, first * c * sizeof(float));
            if (first < n)
                std::memcpy(&s.ring[0], data + first * c, (n - first) * c * sizeof(float));
            s.written.store(w + n, std::memory_order_release);
            data += n * c;
            frames -= n;
        }
        s.fedAtAudio = s.fed.load();
        s.audioAt = NowNs();
        if (s.silent.exchange(false))
            Report(m_url, "audio is decoded again");
        return true;
    }

    void Finish(int error)
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        if (!m_shared->opened) {
            m_shared->failed = true;
            m_shared->error = error;
        }
        m_shared->finished = true;
        m_shared->changed.notify_all();
    }

    // Bytes looked at before the decoder is picked (an Ogg stream names its codec in its first page).
    static constexpr size_t kHeadBytes = 64;

    std::shared_ptr<UrlShared> m_shared;
    std::string m_url, m_contentType, m_head;
    Codec m_codec = Codec::Undecided;
    std::unique_ptr<BytePipe> m_pipe;
    std::thread m_worker;
    std::atomic<int> m_decodeError{BASS_OK};
    std::atomic<bool> m_readerLeft{false};   // the decoder thread ended while the data may go on
    std::atomic<bool> m_failedInside{false}; // an exception was caught on one of the stream's threads
    std::unique_ptr<mpg123_handle, Mpg123Closer> m_decoder;
    size_t m_metaInterval = 0, m_audioLeft = 0, m_metaLeft = 0;
    bool m_awaitLength = false;
    std::atomic<bool> m_announced{false};
    std::string m_metaBlock;
};

bool AllowedScheme(const std::string &url)
{
    std::string lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    return lower.compare(0, 7, "http://") == 0 || lower.compare(0, 8, "https://") == 0;
}

} // namespace

} // namespace qbaudio

using namespace qbaudio;

extern "C" HSTREAM BASS_StreamCreateURL(const char *url, DWORD offset, DWORD flags, DOWNLOADPROC *proc, void *user)
{
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        mpg123_init();
    });
    if (!url || offset != 0)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    // Local files and other schemes are not opened from an address.
    if (!AllowedScheme(url))
        return Fail(BASS_ERROR_FILEOPEN, HSTREAM(0));
    auto shared = std::make_shared<UrlShared>();
    shared->proc = proc;
    shared->user = user;
    std::thread([shared, address = std::string(url)] {
        RunGuarded(
            "internet stream", [&] { Download(shared).Run(address); },
            [&] { FailShared(*shared, BASS_ERROR_UNKNOWN); });
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->changed.wait_for(lock, kOpenTimeout, [&] { return shared->opened || shared->failed; })) {
        shared->abort = true;
        return Fail(BASS_ERROR_TIMEOUT, HSTREAM(0));
    }
    if (!shared->opened) {
        const int error = shared->error;
        return Fail(error, HSTREAM(0));
    }
    auto node = std::make_shared<UrlNode>(shared, flags & ~DWORD(BASS_SAMPLE_LOOP));
    shared->node = node;
    lock.unlock();
    const HSTREAM handle = PublishStream(node);
    if (!handle)
        shared->abort = true;
    return handle;
}
