/*
 * Connects an MP3 encoder on a BASS channel to a cast server or to a local listening server,
 * restores that connection, polls its state and sends titles and covers. Each job is one pass on a
 * detached thread, which keeps the shared state alive through a shared_ptr and reports by posting
 * to it or by logging. Start and reconnect take the same path: start the encoder, set up its
 * output, set the notify callback, adopt the handle under the lock, then launch a meta-data
 * sender. A generation number read at construction decides whether the result still counts.
 */
#include "streaming/CasterThreads.h"

#include "app/WorkerThreads.h"
#include "audio/AudioHelpers.h"
#include "window/Hotkey.h"
#include "app/QuenbarLog.h"
#include "streaming/StreamTexts.h"

#include "bass.h"
#include "bassenc_mp3.h"

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/mstream.h>

namespace {

// Limit to real time, queued, 16-bit samples, no WAV header.
constexpr DWORD kEncoderFlags = 0x2205;

// Texts go to the library as UTF-8; a text that cannot be converted is the empty text.
std::string Narrow(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return utf8.data() ? std::string(utf8.data(), utf8.length()) : std::string();
}

wxString EncoderOptionsFor(DWORD source, const wxString& rate)
{
    // The struct starts zeroed, so a failed query passes a frequency of 0 on to EncoderOptions
    // instead of stack garbage.
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(source, &info);
    return EncoderOptions(rate, info.freq);
}

// Opens the local server or the cast for a new encoder; false with the library's error code.
bool SetUpOutput(HENCODE encoder, const streamSettings& s, qbrCasterShared& shared, bool reconnect)
{
    // A negative number is clamped before the conversion, where -1 would turn into 4294967295.
    const DWORD bitrate = DWORD(std::max(LeadingInteger(s.rate), 0));
    if (s.type == "local") {
        // LocalServerClientProc only adds to and subtracts from the count, so it has to restart at
        // 0 with a new server, and before the server is up, as clients may connect from then on.
        shared.clientCount = 0;
        // The third argument is the buffer in bytes. At 128 kbit/s, which is 16000 bytes a second,
        // 128 * 625 = 80000 bytes hold five seconds. The callback gets a raw pointer, so the
        // shared state has to outlive the server.
        return BASS_Encode_ServerInit(encoder, Narrow(s.port).c_str(), bitrate * 625, 0xffffffffu,
                                      BASS_ENCODE_SERVER_META, &LocalServerClientProc, &shared) != 0;
    }
    const wxString address = CastAddress(s);
    Log(wxString(reconnect ? "Try to cast (reconnect) to " : "Try to cast to ") + address, 0);
    // The converted texts are temporaries that live until the end of this full expression, so
    // their pointers hold for the whole call.
    return BASS_Encode_CastInit(encoder, Narrow(address).c_str(), Narrow(s.pass).c_str(), "audio/mpeg",
                                Narrow(s.name).c_str(), Narrow(s.url).c_str(), Narrow(s.genre).c_str(),
                                Narrow(s.desc).c_str(), nullptr, bitrate, s.isPublic) != FALSE;
}

// Hands a new encoder to the module unless the broadcast was stopped meanwhile; then it ends it itself.
bool Adopt(qbrCasterShared& shared, HENCODE encoder, unsigned generation)
{
    {
        // Comparing and storing happen under one lock, so a stop cannot slip in between. A thread
        // made at generation 3 that gets here when the shared number is 4 does not store its
        // encoder.
        std::lock_guard<std::mutex> guard(shared.lock);
        if (generation == shared.generation && shared.handler) {
            shared.encoder = encoder;
            return true;
        }
    }
    // The callback comes off first, so that this deliberate end is not logged by
    // CastEncoderNotifyProc.
    BASS_Encode_SetNotify(encoder, nullptr, nullptr);
    BASS_Encode_Stop(encoder);
    return false;
}

unsigned Generation(qbrCasterShared& shared)
{
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.generation;
}

} // namespace

void StartMetaUpdater(const std::shared_ptr<qbrCasterShared>& shared)
{
    // A detached thread deletes itself once it has run. Until Run succeeds the object still
    // belongs to this function, hence the delete on both failure paths.
    auto* thread = new MetaUpdaterThread(shared);
    if (thread->Create() != wxTHREAD_NO_ERROR) {
        delete thread;
        return;
    }
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        Log("Fehler beim starten des MetaUpdaterThreads!", 0);
        delete thread;
    }
}

// Only logs the status. A lost connection is reported to the module by WatcherThread, which polls
// the encoder.
void CastEncoderNotifyProc(HENCODE, DWORD status, void*)
{
    Log(EncoderNotifyText(status), 0);
}

BOOL LocalServerClientProc(HENCODE, BOOL connect, const char*, char*, void* user)
{
    auto* shared = static_cast<qbrCasterShared*>(user);
    if (shared)
        shared->clientCount += connect ? 1 : -1;
    // TRUE lets the client in; FALSE would refuse the connection.
    return TRUE;
}

// The generation is read on the constructing thread, so a stop that comes before Entry runs is
// noticed too. It is read through the member because the parameter has been moved from, which
// relies on caster being declared before generation.
streamStarterThread::streamStarterThread(DWORD source, std::shared_ptr<qbrCasterShared> shared)
    : wxThread(wxTHREAD_DETACHED), source(source), caster(std::move(shared)), generation(Generation(*caster))
{
}

streamStarterThread::~streamStarterThread()
{
    caster.reset();
}

void streamStarterThread::PostError(const wxString& text)
{
    // A start the user has stopped meanwhile reports nothing.
    if (Generation(*caster) == generation)
        caster->Post(ID_CASTER_ERROR, text);
}

wxThread::ExitCode streamStarterThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Broadcast start",
        [&]() -> ExitCode {
            Log("trying to start encoder", 0);
            const streamSettings s = caster->Settings();
            // No encode callback is passed, because the encoded data is taken by the server or
            // cast that SetUpOutput attaches next.
            const HENCODE encoder = BASS_Encode_MP3_Start(source, Narrow(EncoderOptionsFor(source, s.rate)).c_str(),
                                                          kEncoderFlags, nullptr, nullptr);
            if (!encoder) {
                PostError(wxString::Format(_("Could not create encoder (Error: %s)."), GetLastBassErrorText()));
            } else if (SetUpOutput(encoder, caster->Settings(), *caster, false)) {
                // Set once the output is up, so a refused attempt is reported through its error
                // text alone, and before Adopt, which removes the callback again if the broadcast
                // was stopped.
                BASS_Encode_SetNotify(encoder, &CastEncoderNotifyProc, nullptr);
                if (Adopt(*caster, encoder, generation)) {
                    // The sender reads the encoder from the shared state, so it may start only
                    // after Adopt has stored the new handle there.
                    StartMetaUpdater(caster);
                    Log("Connect sollte erfolgreich gewesen sein.", 0);
                }
            } else {
                // The code is fetched before the encoder is stopped, since that library call sets
                // the error code anew.
                const int code = BASS_ErrorGetCode();
                BASS_Encode_Stop(encoder);
                PostError(StartErrorText(code));
            }
            Log("Beende Connect-Thread", 0);
            return 0;
        },
        [&]() -> ExitCode {
            PostError(StartErrorText(BASS_ERROR_UNKNOWN)); // the broadcaster's error box, as for a refusal
            return 0;
        });
}

streamReconnectThread::streamReconnectThread(DWORD source, std::shared_ptr<qbrCasterShared> shared)
    : wxThread(wxTHREAD_DETACHED), source(source), caster(std::move(shared)), generation(Generation(*caster))
{
}

streamReconnectThread::~streamReconnectThread()
{
    // Clearing the flag in the destructor also covers a thread object that is deleted without
    // having run. The guard is released before the members go, so the lock it uses still exists
    // then.
    std::lock_guard<std::mutex> guard(caster->lock);
    caster->reconnecting = false;
}

wxThread::ExitCode streamReconnectThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Broadcast reconnect",
        [&]() -> ExitCode {
            Log("Starte Reconnect Thread", 0);
            // The old encoder is ended before the new one starts, so that a local server's port is
            // free again. The shared state keeps the old handle until Adopt replaces it; after a
            // failed attempt the watcher therefore finds an inactive encoder and reports the loss
            // again.
            const HENCODE old = caster->Encoder();
            BASS_Encode_SetNotify(old, nullptr, nullptr);
            BASS_Encode_Stop(old);
            const streamSettings s = caster->Settings();
            const HENCODE encoder = BASS_Encode_MP3_Start(source, Narrow(EncoderOptionsFor(source, s.rate)).c_str(),
                                                          kEncoderFlags, nullptr, nullptr);
            if (!encoder) {
                // Failures on this path are only logged, while the starter posts them to the
                // module as errors.
                Log(wxString::Format("Konnte Encoder nicht erstellen!%d", BASS_ErrorGetCode()), 0);
            } else if (SetUpOutput(encoder, caster->Settings(), *caster, true)) {
                // A local broadcast gets its server back as the starter opens it.
                BASS_Encode_SetNotify(encoder, &CastEncoderNotifyProc, nullptr);
                if (Adopt(*caster, encoder, generation)) {
                    StartMetaUpdater(caster);
                    Log("reconnecting should be successfull", 0);
                }
            } else {
                // The text is built first, as stopping the encoder would replace the error code it
                // is made from.
                Log(ReconnectErrorText(BASS_ErrorGetCode()), 0);
                BASS_Encode_Stop(encoder);
            }
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}

WatcherThread::WatcherThread(std::shared_ptr<qbrCasterShared> shared)
    : wxThread(wxTHREAD_DETACHED), caster(std::move(shared))
{
}

WatcherThread::~WatcherThread()
{
    // A poll counts as under way until its thread object goes, not just until Entry returns.
    std::lock_guard<std::mutex> guard(caster->lock);
    caster->watching = false;
}

wxThread::ExitCode WatcherThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Broadcast watcher",
        [&]() -> ExitCode {
            const HENCODE encoder = caster->Encoder();
            const streamSettings s = caster->Settings();
            wxString status;
            // Every state but playing counts as lost, including the stopped state the library
            // gives for a handle that has ended.
            if (BASS_Encode_IsActive(encoder) != BASS_ACTIVE_PLAYING) {
                status = StatusNotConnected();
                Log("Trying to reconnect", 0);
                caster->Post(ID_CASTER_CONNECTION_LOST, wxString());
            } else if (s.type == "local") {
                status = StatusLocal(FullHostName(), s.port, caster->clientCount.load());
            } else {
                const bool icecast = s.type == "icecast2";
                // The returned text belongs to the library, so it is parsed at once and not freed.
                // Null means the server gave no figures, and the status then carries an empty
                // count.
                const char* stats = BASS_Encode_CastGetStats(
                    encoder, icecast ? BASS_ENCODE_STATS_ICE : BASS_ENCODE_STATS_SHOUT, nullptr);
                status = StatusConnected(stats != nullptr,
                                         stats ? ListenerCount(wxString::FromUTF8(stats), icecast) : wxString());
            }
            caster->Post(ID_CASTER_STATUS, status);
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}

MetaUpdaterThread::MetaUpdaterThread(std::shared_ptr<qbrCasterShared> shared)
    : wxThread(wxTHREAD_DETACHED), caster(std::move(shared))
{
    // Copying under the lock gives this thread its own record, so Entry can use it unlocked while
    // the shared one moves on to the next track. The cover is copied deeply because wxImage shares
    // its pixels through a reference count that is not thread-safe.
    std::lock_guard<std::mutex> guard(caster->lock);
    metaData = caster->metaData.DeepCopy();
}

MetaUpdaterThread::~MetaUpdaterThread()
{
    caster.reset();
}

wxThread::ExitCode MetaUpdaterThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Broadcast meta data update",
        [&]() -> ExitCode {
            const HENCODE encoder = caster->Encoder();
            // The connection may have ended since the launch; then there is nobody to send to.
            if (BASS_Encode_IsActive(encoder) != BASS_ACTIVE_PLAYING)
                return 0;
            const streamSettings s = caster->Settings();
            // Only this type gets the XML document and the cover. The others receive a single
            // title line and are done.
            if (s.type != "shoutcast2") {
                BASS_Encode_CastSetTitle(encoder, Narrow(JoinTitle(metaData.artist, metaData.title)).c_str(), nullptr);
                return 0;
            }
            wxString encoderName;
            {
                // Just the copy is made under the lock. The sending below can wait for the network
                // and would hold up the other threads that need the lock.
                std::lock_guard<std::mutex> guard(caster->lock);
                encoderName = caster->encoderName;
            }
            const std::string doc = MetaDataDocument(metaData, s, encoderName);
            if (!BASS_Encode_CastSendMeta(encoder, BASS_ENCODE_META_XML, doc.data(), DWORD(doc.size())))
                Log(wxString::Format("Fehler bei den Metadaten: %d", BASS_ErrorGetCode()), 0);
            // The cover goes out even if the document failed. A missing cover, or one that cannot
            // be saved as JPEG, is left out without a log entry.
            if (metaData.cover.IsOk()) {
                wxMemoryOutputStream jpeg;
                if (metaData.cover.SaveFile(jpeg, wxBITMAP_TYPE_JPEG)) {
                    // The send call needs one contiguous block, so the memory stream is copied
                    // into a buffer of exactly its size.
                    std::vector<char> bytes(jpeg.GetSize());
                    jpeg.CopyTo(bytes.data(), bytes.size());
                    if (!BASS_Encode_CastSendMeta(encoder, BASS_ENCODE_META_ALBUMART, bytes.data(), DWORD(bytes.size())))
                        Log(wxString::Format("Fehler beim Senden des Covers: %d", BASS_ErrorGetCode()), 0);
                }
            }
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}
