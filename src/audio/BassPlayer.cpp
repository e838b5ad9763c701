/*
 * Plays one audio stream per player by decoding it with BASS and plugging it into a bus mixer,
 * with cue points, fades, tempo, gain and optional analysis of the file. Loading stops the
 * workers, frees the old stream, opens the new one and sets its cue points; playing adds the
 * stream to the mixer. Sync callbacks seek at once when looping and otherwise post a step, which
 * the GUI thread runs to finish an end, a stop, a pause or a waiting load and to tell the parent.
 * Analysis workers hold a plain pointer to their player, so they must have ended before it goes.
 */
#include "audio/BassPlayer.h"

#include "app/WorkerThreads.h"
#include "audio/AudioTrack.h"

#include "audio/AudioHelpers.h"
#include "audio/PlayerBus.h"
#include "show/PlaylistsAndNotes.h"
#include "app/GuiWake.h"
#include "app/QuenbarApp.h"
#include "app/QuenbarLog.h"

#include <bass_fx.h>
#include <basscd.h>
#include <bassmix.h>
#include <qbaudio_mixer.h>

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

// One event type serves all notices; the event's string tells the receiver which one it is, such
// as "pause", "stop", "end" or "file_load_completed".
wxDEFINE_EVENT(EVT_BASSPLAYER, wxCommandEvent);

namespace {

// Prescanning gives exact lengths and seek positions for variable-bitrate files, which the
// byte-based cue points depend on.
constexpr DWORD kPlayerStreamFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT;
// No prescan here: the gain worker reads to the end for a peak and never asks for a length.
constexpr DWORD kAutoGainStreamFlags = BASS_STREAM_DECODE;
constexpr DWORD kVolumeDataStreamFlags = BASS_STREAM_DECODE | BASS_STREAM_PRESCAN;
// FREESOURCE ties the wrapped decode stream to the tempo stream, so FreeStream() has a single
// handle to free.
constexpr DWORD kTempoStreamFlags = BASS_STREAM_DECODE | BASS_FX_FREESOURCE | BASS_SAMPLE_FLOAT;
constexpr DWORD kMixerSourceFlags = BASS_MIXER_CHAN_NORAMPIN | BASS_MIXER_CHAN_BUFFER;
// The error value of the BASS calls that return a DWORD, here the data and level reads; it has to
// be tested before the result is used as a byte count or level.
constexpr DWORD kFailed = 0xFFFFFFFFu;
// How often a fade whose clock has run out is looked at again until its slide has ended.
constexpr int kFadeRetryMs = 25;

// Auto-trim thresholds on the 16-bit scale, and its block sizes in bytes.
constexpr float kTrimStartLoud = 5000.0f;
// Trimming uses two start thresholds: the loud one finds the attack, then a walk back to this
// quieter one keeps a soft onset from being cut off.
constexpr float kTrimStartQuiet = 1250.0f;
constexpr float kTrimEndLoud = 2500.0f;
// In float samples the start block holds 20000 / 4 = 5000 values and the end window 25000, counted
// over all channels together.
constexpr DWORD kTrimStartBlock = 20000;
constexpr DWORD kTrimEndWindow = 100000;

// Null when there is no application object or it is of another class, so callers test the result.
PellwickWXApp* App()
{
    return dynamic_cast<PellwickWXApp*>(wxApp::GetInstance());
}

// The path as the audio library's narrow interface takes it.
wxCharBuffer NarrowPath(const wxString& path)
{
    // The buffer is returned by value; in NarrowPath(file).data() the pointer is valid until the
    // end of the full expression, which covers the BASS call it is passed to.
    return path.fn_str();
}

// Keeps a gain inside the player's limits. NaN needs its own test because it compares false with
// both bounds and would pass through the clamp.
float SaneGain(float factor)
{
    if (!std::isfinite(factor))
        return 1.0f;
    return std::clamp(factor, bassplayer::kMinGain, bassplayer::kMaxGain);
}

// Maps a float sample to the 16-bit scale of the trim thresholds, ignoring its sign: -0.5 gives
// 16383.5.
float Loudness(float sample)
{
    return std::fabs(sample) * 32767.0f;
}

// Every living player, for the GUI thread's run of posted steps; GUI thread only.
std::vector<bassplayer*>& LivingPlayers()
{
    static std::vector<bassplayer*> players;
    return players;
}

// Hands out the order numbers of posted steps. It is incremented before use, so the first number
// is 1 and 0 stays free to mean that nothing is posted.
std::atomic<unsigned long long> postCount{0};

// Built on the first call, which the player's constructor makes, so it exists before a sync of
// that player can post a step.
GuiWake& StepWake()
{
    static GuiWake wake(&bassplayer::RunPostedSteps);
    return wake;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

bassplayer::bassplayer(wxWindow* parent, outputVirtual* output)
    : parent(parent), volumeData{{-1, -1}}, title(_("No file loaded!")), output(output), fadeTimer(this)
{
    if (PellwickWXApp* app = App())
        app->players.push_back(this);
    onPreviewBus = IsPreviewBus(output);
    // Bound by the timer's id, so other timer events reaching this handler object are not taken
    // for the fade timer.
    Bind(wxEVT_TIMER, &bassplayer::OnFadeTimer, this, fadeTimer.GetId());
    LivingPlayers().push_back(this);
    StepWake();
}

// The player leaves the shared lists first, so no run of posted steps can pick it up while it is
// being taken apart. The workers are waited for before the stream goes and before the members they
// write to are destroyed.
bassplayer::~bassplayer()
{
    if (PellwickWXApp* app = App()) {
        app->RemovePlayingPlayer(this);
        app->players.erase(std::remove(app->players.begin(), app->players.end(), this), app->players.end());
    }
    auto& living = LivingPlayers();
    living.erase(std::remove(living.begin(), living.end(), this), living.end());
    Unbind(wxEVT_TIMER, &bassplayer::OnFadeTimer, this, fadeTimer.GetId());
    fadeTimer.Stop();
    playing = false;
    StopThreads();
    // Once the stream is freed no sync can post to this player; what was posted is dropped with it.
    FreeStream();
}

// Changes the bus for the next Play(). A stream already plugged into a mixer stays where it is.
void bassplayer::SetOutput(outputVirtual* bus)
{
    output = bus;
    onPreviewBus = IsPreviewBus(bus);
}

// Delivers the event synchronously, so the receiver may load, stop or even delete this player
// before the call returns.
void bassplayer::SendEvent(const wxString& kind)
{
    if (!parent)
        return;
    wxCommandEvent event(EVT_BASSPLAYER, wxID_ANY);
    event.SetEventObject(this);
    event.SetString(kind);
    // The token's lifetime is the player's: once it has expired, no member may be touched, not
    // even the counter below.
    const std::weak_ptr<int> alive = lifeToken;
    // Counts nested sends. While it is above zero Step() puts its work off, because a receiver may
    // be running an event loop of its own.
    ++sending;
    parent->GetEventHandler()->ProcessEvent(event);
    if (alive.expired())
        return;
    // The outermost send has returned, so a step that was put off meanwhile is posted again.
    if (--sending == 0 && stepDeferred) {
        stepDeferred = false;
        PostStep();
    }
}

// Queued rather than processed directly because the auto-gain worker calls it from its own thread;
// the parent handles it later in the GUI thread.
void bassplayer::PostMaxGainCalculated()
{
    if (!parent)
        return;
    wxCommandEvent event(EVT_BASSPLAYER, wxID_ANY);
    event.SetEventObject(this);
    event.SetString("maxgaincalculated");
    parent->GetEventHandler()->AddPendingEvent(event);
}

// Playing alone needs nothing from the GUI thread: the syncs post the end and the end of a slide.
void bassplayer::ScheduleWork()
{
    // Work that can be done now is posted as a step; a fade still under way gets a timer instead,
    // and with neither the timer is stopped. A load waiting for a playing stream is not posted
    // here: Halted() calls this again once playing is false.
    const bool fading = stopping || pausing;
    if (endReached.load() || (loadPending && !playing) || (fading && !FadeRunning())) {
        fadeTimer.Stop();
        PostStep();
        return;
    }
    if (!fading) {
        fadeTimer.Stop();
        return;
    }
    // A running timer is left alone; when it fires it comes back here and the remaining time is
    // measured afresh.
    if (!fadeTimer.IsRunning()) {
        // With 300 ms left the timer is set to 301, so the deadline has passed when it fires. If
        // the clock has run out but the slide has not, the short retry interval is used.
        const wxLongLong left = slideEndMs - wxGetLocalTimeMillis();
        fadeTimer.StartOnce(left > 0 ? static_cast<int>(left.GetValue()) + 1 : kFadeRetryMs);
    }
}

// May be called from the audio thread. Only the first post since the last Step() stores a number
// and wakes the GUI thread; further ones merge into it. A failed exchange still uses up a number,
// which merely leaves a gap in the order.
void bassplayer::PostStep()
{
    unsigned long long none = 0;
    if (postedAs.compare_exchange_strong(none, ++postCount))
        StepWake().Wake();
}

// Runs the posted steps of all players in the order in which they were posted, until none is left.
void bassplayer::RunPostedSteps()
{
    // Steps may post further steps (a load that waited for a halt); they run in the same call.
    std::vector<std::pair<unsigned long long, bassplayer*>> posted;
    // Each round takes a snapshot first, because a step can create or delete players and so change
    // the list being walked.
    for (;;) {
        posted.clear();
        for (bassplayer* player : LivingPlayers()) {
            if (const unsigned long long at = player->postedAs.load())
                posted.emplace_back(at, player);
        }
        if (posted.empty())
            return;
        // The pairs compare by order number first, so the earliest post runs first.
        std::sort(posted.begin(), posted.end());
        bool ran = false;
        for (const auto& [at, player] : posted) {
            // A step before may have deleted this player, or a nested run may have taken its post already.
            const auto& living = LivingPlayers();
            if (std::find(living.begin(), living.end(), player) == living.end() || player->postedAs.load() != at)
                continue;
            player->Step();
            ran = true;
        }
        // If every post of the snapshot was already taken elsewhere, the loop ends here; a newer
        // post has its own wake-up.
        if (!ran)
            return;
    }
}

// Does not end the fade itself: ScheduleWork() looks again and either posts the step or sets the
// timer once more.
void bassplayer::OnFadeTimer(wxTimerEvent&)
{
    ScheduleWork();
}

// Takes the gain lock because the auto-gain worker may call SetGain(). The effect is removed from
// the channel it was set on, which after a tempo change is not the current stream. Syncs need no
// removal, as BASS drops them with their channel.
void bassplayer::FreeStream()
{
    std::lock_guard<std::mutex> lock(gainLock);
    if (gainEffect)
        BASS_ChannelRemoveFX(gainEffectChannel, gainEffect);
    gainEffect = 0;
    gainEffectChannel = 0;
    if (stream)
        BASS_StreamFree(stream);
    stream = 0;
    endSync = 0;
    endSyncChannel = 0;
}

// ---------------------------------------------------------------------------------------------
// Loading

bool bassplayer::Load(const wxString& file, const wxString& title, bool autoTrim, bool autoGain, bool volumeData,
                      QWORD cueIn, QWORD cueOut, HSTREAM opened)
{
    if (!playing)
        return LoadFile(wxString(file), wxString(title), autoTrim, autoGain, volumeData, cueIn, cueOut, opened);
    // The waiting load opens the file again when its turn comes, so a handle passed in now has no
    // further use and is freed.
    if (opened)
        BASS_StreamFree(opened);

    // There is one waiting load: a second call before the player halts overwrites the first.
    loadPending = true;
    pendingFile = file;
    pendingTitle = title;
    pendingAutoTrim = autoTrim;
    pendingAutoGain = autoGain;
    pendingVolumeData = volumeData;
    pendingCueIn = cueIn;
    pendingCueOut = cueOut;
    ScheduleWork();

    // Opens the file on trial, so the caller learns now whether it can be read. The waiting load
    // stays queued either way and reports its own result by event.
    HSTREAM test = 0;
    if (wxFileName::FileExists(file))
        test = BASS_StreamCreateFile(FALSE, NarrowPath(file).data(), 0, 0, kPlayerStreamFlags);
    if (!test)
        return false;
    BASS_StreamFree(test);
    return true;
}

bool bassplayer::Load(const qbrAudioTrack& track)
{
    // Workers of an earlier file end before its stream goes.
    StopThreads();
    // This comes before the track is checked, so a refused track also leaves the player without a
    // stream.
    FreeStream();
    title = track.description;
    if (track.cdDrive < 0) {
        PellwickWXApp* app = App();
        qbrUserPrompt& prompt = app && app->userPrompt ? *app->userPrompt : MessageBoxPrompt();
        prompt.Tell("bassplayer::Load(qbrAudioTrack) nur auf cd-tracks anwendbar derzeit!", "Message",
                    wxOK | wxCENTRE);
        return false;
    }
    stream = BASS_CD_StreamCreate(static_cast<DWORD>(track.cdDrive), static_cast<DWORD>(track.cdTrack),
                                  BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
    if (!stream) {
        Log(wxString::Format(_("Could not load cd track (Error: %s)."), GetLastBassErrorText()), 1);
        return false;
    }
    // Mix-time, so that it runs inside the pull and never after the stream (and the player) are gone.
    BASS_ChannelSetSync(stream, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &EndSyncProc, this);
    return true;
}

// Opens a file with the flags LoadFile() uses, so the handle can be passed to it as `opened`.
// Until then the caller owns it; 0 means the file is missing or could not be opened.
HSTREAM bassplayer::OpenFileStream(const wxString& file)
{
    if (!wxFileName::FileExists(file))
        return 0;
    return BASS_StreamCreateFile(FALSE, NarrowPath(file).data(), 0, 0, kPlayerStreamFlags);
}

bool bassplayer::LoadFile(const wxString& file, const wxString& newTitle, bool autoTrim, bool autoGain,
                          bool withVolumeData, QWORD newCueIn, QWORD newCueOut, HSTREAM opened)
{
    Log("bassplayer::LoadFile: try to load file in player: " + file);
    // Ending the workers first means a late result for the old file cannot overwrite the values
    // reset below, and nothing uses the player's stream while it is replaced.
    StopThreads();

    // -1 marks the gain as not measured yet; the auto-gain worker replaces it.
    measuredGain = -1.0f;
    fileName = file;
    title = newTitle;
    cueIn = newCueIn;
    cueOut = newCueOut;

    FreeStream();

    HSTREAM created = opened;
    // A stream opened beforehand is taken over as it is, without looking for the file again, and
    // belongs to the player from here on.
    if (created || wxFileName::FileExists(file)) {
        Log("bassplayer::LoadFile: try to create stream from file");
        if (!created)
            created = OpenFileStream(file);
    }
    if (!created) {
        SendEvent("file_load_failed");
        Log("bassplayer::LoadFile: could not create stream for " + file);
        loaded = false;
        return false;
    }
    {
        // SetGain() reads the handle under the same lock, so it cannot attach an effect to a
        // stream that is just being exchanged.
        std::lock_guard<std::mutex> lock(gainLock);
        stream = created;
    }
    // Device 0 is BASS's "no sound" device. The stream is only decoded here and is heard through
    // the bus, so it need not belong to a real output.
    BASS_ChannelSetDevice(stream, 0);
    Log("bassplayer::LoadFile: stream successfully created");

    artist.clear();
    titleTag.clear();
    const wxString tagTitle = ReadTag(stream, "%TITL");
    if (!tagTitle.empty())
        titleTag = tagTitle;
    const wxString tagArtist = ReadTag(stream, "%ARTI");
    if (!tagArtist.empty())
        artist = tagArtist;
    // Tags win over the title passed in: artist "A" and title "B" show as "A - B", and one tag
    // alone shows by itself. Without tags the given title stays and also serves as the artist.
    wxString display = artist;
    if (!titleTag.empty()) {
        if (!display.empty())
            display += " - ";
        display += titleTag;
    }
    if (!display.empty())
        title = display;
    else
        artist = title;

    // A cue-out of 0 means the end of the file, and one beyond the end is pulled back to it.
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    if (cueOut == 0 || length < cueOut)
        cueOut = length;

    // An explicit cue-in switches trimming off. When trimming does run, it replaces the cue-out as
    // well.
    if (autoTrim && cueIn == 0) {
        Log("bassplayer::LoadFile: searching for autotrim start position");
        QWORD in = 0, out = 0;
        AutoTrim(in, out);
        cueIn = in;
        cueOut = out;
    }

    // The new stream has no sync or effect yet, so the cue-out sync and a gain effect at unity are
    // set up here.
    SetCueOut(cueOut);
    SetGain(1.0f);
    // Does nothing if the tempo was already 0; after a file played at another tempo it resets the
    // value on the new stream.
    SetTempo(0.0f);
    // Comes last because trimming reads through the stream and leaves its position somewhere else.
    BASS_ChannelSetPosition(stream, cueIn.load(), BASS_POS_BYTE);

    loaded = true;
    SendEvent("file_load_completed");
    Log("bassplayer::LoadFile: file load completed");

    if (autoGain)
        StartAutoGain(false);

    if (withVolumeData) {
        auto* worker = new GetVolumeDataThread(this);
        {
            std::lock_guard<std::mutex> lock(workerLock);
            // Stored before the thread runs, so that its destructor finds itself here and
            // StopThreads() knows there is something to wait for.
            volumeDataThread = worker;
        }
        bool running = worker->Create() == wxTHREAD_NO_ERROR && worker->Run() == wxTHREAD_NO_ERROR;
        if (!running) {
            // A worker that never ran must not leave its pointer behind.
            std::lock_guard<std::mutex> lock(workerLock);
            volumeDataThread = nullptr;
            // Without a player the destructor returns at once. Otherwise it would lock workerLock,
            // which this thread already holds, and never come back.
            worker->player = nullptr;
            delete worker;
        }
    }
    return true;
}

// Finds where the sound starts and ends; reads the stream from the start and windows back from the end.
void bassplayer::AutoTrim(QWORD& in, QWORD& out)
{
    std::vector<float> buffer(kTrimEndWindow / sizeof(float));
    float* values = buffer.data();

    // Byte offset of the block being looked at; blocks without a loud sample move it forward by
    // what was read.
    QWORD start = 0;
    bool found = false;
    while (BASS_ChannelIsActive(stream) != BASS_ACTIVE_STOPPED) {
        const DWORD got = BASS_ChannelGetData(stream, values, kTrimStartBlock);
        // A read error or an empty read ends the search; reading again could go on forever.
        if (got == kFailed || got == 0)
            break;
        const size_t count = got / sizeof(float);
        if (count == 0)
            break;
        // A block that begins loud has no quieter sample before it to go back to, so the cut falls
        // on the block's start.
        if (Loudness(values[0]) > kTrimStartLoud) {
            in = start;
            found = true;
            break;
        }
        size_t loud = 0;
        while (loud < count && Loudness(values[loud]) <= kTrimStartLoud)
            ++loud;
        if (loud == count) {
            start += got;
            continue;
        }
        // Walks back from the last sample before the attack to the nearest quiet one. With the
        // block at byte 40000, the attack at sample 1200 and sample 1100 quiet, `in` becomes 40000
        // + 4 * 1100 = 44400. If none is quiet the block's start is used; earlier blocks are not
        // searched.
        size_t quiet = 0;
        for (size_t k = loud - 1; k >= 1; --k) {
            if (Loudness(values[k]) <= kTrimStartQuiet) {
                quiet = k;
                break;
            }
        }
        in = start + sizeof(float) * quiet;
        found = true;
        break;
    }
    // Nothing loud was found, so `in` is the number of bytes read.
    if (!found)
        in = start;

    // The result when no end can be searched for, because the length is unknown or `in` already
    // lies at or past it.
    out = in;
    const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    if (in >= length || length == static_cast<QWORD>(-1))
        return;
    QWORD pos = length;
    for (;;) {
        // Steps back one window and stops at 0. A length of 250000 gives windows at 150000, 50000
        // and 0, the last overlapping the one before.
        pos = pos > kTrimEndWindow - 1 ? pos - kTrimEndWindow : 0;
        BASS_ChannelSetPosition(stream, pos, BASS_POS_BYTE);
        const DWORD got = BASS_ChannelGetData(stream, values, kTrimEndWindow);
        if (got != kFailed && got > 0) {
            const size_t count = got / sizeof(float);
            for (size_t k = count; k-- > 0;) {
                if (Loudness(values[k]) > kTrimEndLoud) {
                    // The cut lies just behind the last loud sample: in a window at 150000 with
                    // sample 999 loud, `out` is 150000 + 4 * 1000 = 154000.
                    out = pos + sizeof(float) * (k + 1);
                    return;
                }
            }
        }
        // The windows have reached the start point without finding a loud sample. Since `pos`
        // falls to 0 at the latest, this also guarantees that the loop ends.
        if (in >= pos) {
            out = in;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Playback

void bassplayer::SlideVolume(float target, int ms)
{
    // Target and end time are kept because SetTempo() may have to continue the slide on another
    // stream, and FadeRunning() needs the clock on an unheard bus.
    slideTarget = target;
    slideEndMs = wxGetLocalTimeMillis() + ms;
    BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, target, static_cast<DWORD>(ms));
    WatchSlide();
}

// The sync fires once and belongs to one channel, so each new slide, and a slide moved to a tempo
// stream, needs its own.
void bassplayer::WatchSlide()
{
    BASS_ChannelSetSync(stream, BASS_SYNC_SLIDE | BASS_SYNC_MIXTIME | BASS_SYNC_ONETIME, 0, &SlideSyncProc, this);
}

// A slide advances only while the bus is pulled; on a bus that no output takes, the fade ends by the clock.
bool bassplayer::FadeRunning() const
{
    if (!BASS_ChannelIsSliding(stream, BASS_ATTRIB_VOL))
        return false;
    return IsBusHeard(output) || wxGetLocalTimeMillis() < slideEndMs;
}

// Volume, or the start of the fade-in, is set before the stream enters the mixer, so the first
// samples pulled already have the right level. `volume` is in percent: 80 becomes 0.8.
bool bassplayer::Play(int fade, const bassplayer* follows)
{
    Log("Trying to start playing " + title);
    if (fade < 1) {
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, volume / 100.0f);
    } else {
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f);
        SlideVolume(volume / 100.0f, fade);
    }

    if (QBAUDIO_Mixer_StreamAddChannelAfter(BusMixerStream(output), stream, kMixerSourceFlags,
                                           follows ? follows->GetStream() : 0)) {
        playing = true;
        if (PellwickWXApp* app = App())
            app->AddPlayingPlayer(this);
        if (!onPreviewBus)
            AnnounceCurrentTrack();
        return true;
    }

    // Read before any other BASS call, since the next one would replace the error code.
    const int code = BASS_ErrorGetCode();
    wxString name;
    switch (code) {
    case BASS_ERROR_HANDLE:
        name = "BASS_ERROR_HANDLE";
        break;
    case BASS_ERROR_DECODE:
        name = "BASS_ERROR_DECODE";
        break;
    case BASS_ERROR_ALREADY:
        name = "BASS_ERROR_ALREADY";
        break;
    case BASS_ERROR_SPEAKER:
        name = "BASS_ERROR_SPEAKER\t";
        break;
    default:
        break;
    }
    Log(wxString(_("Could not start player")) + "!" + "\n" + _("Error") + ": " + name);
    return false;
}

void bassplayer::AnnounceCurrentTrack()
{
    PellwickWXApp* app = App();
    if (!app)
        return;
    // Play() may be called from another thread, so the announcement is handed over when this is
    // not the GUI thread.
    if (wxThread::IsMain()) {
        app->AnnounceTrack(artist, titleTag);
        return;
    }
    // A player started by a remote trigger: the listeners belong to the GUI thread.
    const wxString artistCopy(artist.wc_str());
    const wxString titleCopy(titleTag.wc_str());
    app->CallAfter([artistCopy, titleCopy] { wxGetApp().AnnounceTrack(artistCopy, titleCopy); });
}

// Common end of pause, stop and end. `playing` must be false before ScheduleWork(), as that is
// what lets a waiting load be posted. The event goes last because its receiver may delete the
// player.
void bassplayer::Halted(const char* event)
{
    playing = false;
    if (PellwickWXApp* app = App())
        app->RemovePlayingPlayer(this);
    ScheduleWork();
    SendEvent(event);
}

// The stream leaves the mixer but keeps its position, so a later Play() can add it again and go on
// from there.
void bassplayer::PauseNow()
{
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f);
    BASS_ChannelPause(stream);
    BASS_Mixer_ChannelRemove(stream);
    Halted("pause");
}

// Like a pause, but the position goes back to the cue-in, so the next Play() starts from the top.
void bassplayer::StopNow()
{
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f);
    BASS_ChannelStop(stream);
    BASS_Mixer_ChannelRemove(stream);
    BASS_ChannelSetPosition(stream, cueIn.load(), BASS_POS_BYTE);
    Halted("stop");
}

bool bassplayer::Pause(int fade)
{
    if (fade <= 0) {
        PauseNow();
        return true;
    }
    // The player still counts as playing during the fade. Step() calls PauseNow() once the slide
    // has ended, prompted by the slide's sync or by the timer.
    SlideVolume(0.0f, fade);
    pausing = true;
    ScheduleWork();
    return true;
}

bool bassplayer::Stop(int fade)
{
    if (fade <= 0) {
        StopNow();
        return true;
    }
    SlideVolume(0.0f, fade);
    stopping = true;
    ScheduleWork();
    return true;
}

// Exactly one piece of work per step, ends first, then a fading stop, a fading pause and a waiting load;
// when more is left the step posts the next one. Events are sent last: the receiver may destroy the player.
void bassplayer::Step()
{
    // Cleared before the work, so that a post arriving while the step runs counts as a new one and
    // is not lost.
    postedAs = 0;
    if (sending > 0) {
        // A receiver of an earlier event runs a nested event loop; the work waits until it has returned.
        stepDeferred = true;
        return;
    }
    if (endReached.exchange(false)) {
        // The sync posts an end only while looping is off, so looping was switched on since. The
        // end is dropped and other waiting work is scheduled.
        if (!loop) {
            BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.0f);
            BASS_Mixer_ChannelRemove(stream);
            BASS_ChannelSetPosition(stream, cueIn.load(), BASS_POS_BYTE);
            Halted("end");
            return;
        }
        ScheduleWork();
        return;
    }
    if (stopping) {
        if (FadeRunning()) {
            ScheduleWork();
            return;
        }
        // Cleared before StopNow(), because ScheduleWork() inside Halted() would otherwise see a
        // finished fade and post the same stop again.
        stopping = false;
        StopNow();
        return;
    }
    if (pausing) {
        if (FadeRunning()) {
            ScheduleWork();
            return;
        }
        pausing = false;
        PauseNow();
        return;
    }
    if (loadPending && !playing) {
        // The request is copied out and cleared before loading, since LoadFile() sends events and
        // a receiver may queue another load in these fields.
        loadPending = false;
        const wxString file = pendingFile, newTitle = pendingTitle;
        pendingFile.clear();
        pendingTitle.clear();
        LoadFile(file, newTitle, pendingAutoTrim, pendingAutoGain, pendingVolumeData, pendingCueIn, pendingCueOut);
    }
}

// Runs while the audio is being mixed, at the cue-out or the end of a CD track. Looping seeks
// right here, so no GUI delay can be heard; otherwise the flag is set before the post so that the
// step is sure to see it.
void EndSyncProc(HSYNC, DWORD, DWORD, void* user)
{
    auto* player = static_cast<bassplayer*>(user);
    if (player->loop) {
        // The player's stream: after a tempo change it is the tempo stream around the one the sync sits on,
        // and seeking it keeps the stretcher and its source together.
        BASS_ChannelSetPosition(player->stream.load(), player->cueIn.load(), BASS_POS_BYTE);
        return;
    }
    player->endReached = true;
    player->PostStep();
}

// Needs no flag of its own: Step() checks whether a fade is pending and whether its slide is over.
void SlideSyncProc(HSYNC, DWORD, DWORD, void* user)
{
    static_cast<bassplayer*>(user)->PostStep();
}

// ---------------------------------------------------------------------------------------------
// Cue points, position and times

void bassplayer::SetCueIn(QWORD bytes)
{
    // A position before the new cue-in is moved up to it; one behind it is left alone, so sound
    // already playing does not jump.
    cueIn = bytes;
    const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    if (position != static_cast<QWORD>(-1) && position < bytes)
        BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE);
}

void bassplayer::SetCueOut(QWORD bytes)
{
    // 0 is ignored and the previous cue-out stays in force.
    if (bytes == 0)
        return;
    cueOut = bytes;
    // The sync must be removed from the channel it was set on, which may be the source inside a
    // tempo stream and not the current handle.
    if (endSync)
        BASS_ChannelRemoveSync(endSyncChannel, endSync);
    endSync = BASS_ChannelSetSync(stream, BASS_SYNC_POS | BASS_SYNC_MIXTIME, cueOut, &EndSyncProc, this);
    endSyncChannel = endSync ? stream.load() : 0;
    const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    // A failed query gives the largest QWORD, which would compare as beyond every cue-out, so it
    // is ruled out first.
    if (position != static_cast<QWORD>(-1) && position > bytes)
        BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE);
}

// BASS_FX returns 0 for a stream that is not a tempo stream; that counts as normal speed. The time
// getters divide by this: at a ratio of 1.25, 100 seconds of source last 80.
double bassplayer::RateRatio() const
{
    const float ratio = BASS_FX_TempoGetRateRatio(stream);
    return ratio > 0.0f ? ratio : 1.0;
}

// BASS reports a failed conversion as a negative number, which becomes 0 here.
double bassplayer::SecondsOf(QWORD bytes) const
{
    const double seconds = BASS_ChannelBytes2Seconds(stream, bytes);
    return seconds < 0 ? 0.0 : seconds;
}

double bassplayer::GetCueInSeconds() const
{
    return SecondsOf(cueIn.load()) / RateRatio();
}

double bassplayer::GetCueOutSeconds() const
{
    if (cueOut == 0)
        return 0.0;
    return SecondsOf(cueOut) / RateRatio();
}

void bassplayer::SetPosition(QWORD bytes)
{
    BASS_ChannelSetPosition(stream, bytes, BASS_POS_BYTE);
}

void bassplayer::Rewind()
{
    SetPosition(cueIn.load());
}

// Raw byte values of the stream, not adjusted for tempo; a failed query shows as the largest
// QWORD.
std::pair<QWORD, QWORD> bassplayer::GetPositionAndLength() const
{
    return {BASS_ChannelGetPosition(stream, BASS_POS_BYTE), BASS_ChannelGetLength(stream, BASS_POS_BYTE)};
}

// Percentage between the cue points: cue-in 1000000, end 5000000 and position 2000000 give 25. The
// arithmetic is in double because unsigned subtraction would wrap before the cue-in; there the
// result is negative, and it is not clamped.
int bassplayer::GetProgress() const
{
    const QWORD end = cueOut ? cueOut : BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const double in = static_cast<double>(cueIn.load());
    const double span = static_cast<double>(end) - in;
    if (span <= 0.0)
        return 0;
    const double position = static_cast<double>(BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
    return static_cast<int>(std::lround((position - in) / span * 100.0));
}

// Can be negative once the position is past the end; GetRemainingTimeText() shows that as zero.
double bassplayer::GetRemainingSeconds() const
{
    const QWORD end = cueOut ? cueOut : BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    const double remaining = SecondsOf(end) - SecondsOf(BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
    return remaining / RateRatio();
}

double bassplayer::GetPositionSeconds() const
{
    const QWORD position = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    const float scaled = static_cast<float>(position) / static_cast<float>(RateRatio());
    return SecondsOf(static_cast<QWORD>(scaled));
}

wxString bassplayer::GetRemainingTimeText() const
{
    const double remaining = GetRemainingSeconds();
    return "- " + FormatTime(remaining > 0 ? remaining : 0.0, false);
}

// ---------------------------------------------------------------------------------------------
// Gain and tempo

void bassplayer::SetGain(float factor)
{
    std::lock_guard<std::mutex> lock(gainLock);
    // The effect is created on first use and then reused, so repeated calls change its parameter
    // instead of stacking effects.
    if (gainEffect == 0 && stream) {
        gainEffect = BASS_ChannelSetFX(stream, BASS_FX_BFX_VOLUME, 0);
        gainEffectChannel = gainEffect ? stream.load() : 0;
    }
    // Channel 0 in this structure addresses the overall volume, so all channels get the same
    // factor.
    BASS_BFX_VOLUME params{0, SaneGain(factor)};
    BASS_FXSetParameters(gainEffect, &params);
}

float bassplayer::GetGain() const
{
    std::lock_guard<std::mutex> lock(gainLock);
    if (gainEffect == 0)
        return 1.0f;
    BASS_BFX_VOLUME params{0, 1.0f};
    BASS_FXGetParameters(gainEffect, &params);
    return params.fVolume;
}

void bassplayer::SetTempo(float percent)
{
    // A stream that never leaves normal tempo is not wrapped.
    if (tempo == 0.0f && percent == 0.0f)
        return;
    tempo = percent;
    // Succeeds when the stream already is a tempo stream. On a plain one it fails and the wrapping
    // below follows; without a stream the value is just remembered.
    if (BASS_ChannelSetAttribute(stream, BASS_ATTRIB_TEMPO, percent) || !stream)
        return;

    // Wrapping a sounding stream: the tempo stream takes the decode stream's place in the bus, so the
    // decoder keeps one reader and a later stop or pause acts on what is heard.
    const HSTREAM mixer = BASS_Mixer_ChannelGetMixer(stream);
    // Fallback in case the current level, which may be in the middle of a fade, cannot be read.
    float currentVolume = volume / 100.0f;
    BASS_ChannelGetAttribute(stream, BASS_ATTRIB_VOL, &currentVolume);
    const bool sliding = BASS_ChannelIsSliding(stream, BASS_ATTRIB_VOL) != FALSE;
    if (mixer)
        BASS_Mixer_ChannelRemove(stream);

    const HSTREAM wrapped = BASS_FX_TempoCreate(stream, kTempoStreamFlags);
    if (!wrapped) {
        // Keep the plain stream rather than losing it.
        if (mixer)
            BASS_Mixer_StreamAddChannel(mixer, stream, kMixerSourceFlags);
        return;
    }
    {
        // Only the handle changes. The gain effect and the end sync stay on the source stream,
        // which is why their channels are remembered separately.
        std::lock_guard<std::mutex> lock(gainLock);
        stream = wrapped;
    }
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_TEMPO, tempo);
    if (mixer) {
        BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, currentVolume);
        if (sliding) {
            // Continues the fade for its remaining time: 700 ms into a 2000 ms fade, the new slide
            // takes 1300 ms. An overdue fade gets 1 ms, so it still reaches its target.
            const wxLongLong left = slideEndMs - wxGetLocalTimeMillis();
            const int ms = left > 1 ? static_cast<int>(left.GetValue()) : 1;
            BASS_ChannelSlideAttribute(stream, BASS_ATTRIB_VOL, slideTarget, static_cast<DWORD>(ms));
            WatchSlide();
        }
        // Added last, so the mixer's first pull already finds the tempo, level and slide in place.
        BASS_Mixer_StreamAddChannel(mixer, stream, kMixerSourceFlags);
    }
}

// ---------------------------------------------------------------------------------------------
// Analysis workers

void bassplayer::StartAutoGain(bool onlyCalculate)
{
    // One auto-gain worker at a time: a newer one would lose track of the older.
    EndWorkers(false);

    // With `onlyCalculate` the worker stores the measured gain but does not apply it.
    auto* worker = new AutoGainThread(this, onlyCalculate);
    {
        std::lock_guard<std::mutex> lock(workerLock);
        autoGainThread = worker;
    }
    bool running = false;
    if (worker->Create() == wxTHREAD_NO_ERROR) {
        running = worker->Run() == wxTHREAD_NO_ERROR;
        if (!running)
            Log("Fehler beim starten des AutogainThreads!");
    }
    if (!running) {
        std::lock_guard<std::mutex> lock(workerLock);
        autoGainThread = nullptr;
        // Detached from the player, the destructor announces no result for a measurement that
        // never took place.
        worker->player = nullptr;
        delete worker;
    }
}

// Asks the running auto-gain worker (and the volume-data worker when `all`) to end, and waits until they have.
void bassplayer::EndWorkers(bool all)
{
    {
        // Held across the check and Delete(): the worker's destructor needs this lock to clear its
        // pointer, so the object cannot vanish in between.
        std::lock_guard<std::mutex> lock(workerLock);
        if (all && volumeDataThread && volumeDataThread->Delete() != wxTHREAD_NO_ERROR)
            Log(wxString::Format("can't delete the threadGetVolumeData for player '%s'", title));
        if (autoGainThread && autoGainThread->Delete() != wxTHREAD_NO_ERROR)
            Log(wxString::Format("can't delete the threadAutoGain for player '%s'", title));
    }
    std::unique_lock<std::mutex> lock(workerLock);
    // The workers clear their pointers as they are destroyed. Called from a worker itself, this
    // would wait for its own end.
    workerEnded.wait(lock, [&] { return !autoGainThread && (!all || !volumeDataThread); });
}

bool bassplayer::StopThreads()
{
    EndWorkers(true);
    return true;
}

// Returns a copy made under the lock, so the caller can use it while the worker is still filling
// the list.
std::vector<bassplayer::LevelPair> bassplayer::GetVolumeData() const
{
    std::lock_guard<std::mutex> lock(volumeDataLock);
    return volumeData;
}

// Takes its own copies of the file name and title, so the worker does not read the player's
// strings while it runs.
AutoGainThread::AutoGainThread(bassplayer* owner, bool calculateOnly)
    : wxThread(wxTHREAD_DETACHED), player(owner), onlyCalculate(calculateOnly), fileName(owner->fileName),
      title(owner->title)
{
}

wxThread::ExitCode AutoGainThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Auto gain analysis",
        [&]() -> ExitCode {
            Log("bassplayer::AutoGainThread: Analyzing file " + fileName + " ...");
            // Stays at unity if the file cannot be opened, and is stored all the same.
            float gain = 1.0f;
            // A separate stream is measured, so the position of the player's own stream is not
            // disturbed.
            const HSTREAM testStream = BASS_StreamCreateFile(FALSE, NarrowPath(fileName).data(), 0, 0, kAutoGainStreamFlags);
            if (!testStream) {
                Log("bassplayer::AutoGainThread: Setting auto gain for " + fileName + " " +
                    "failed: could not create stream for testing");
            } else {
                BASS_ChannelSetPosition(testStream, 0, BASS_POS_BYTE);
                DWORD peak = 0;
                while (BASS_ChannelIsActive(testStream) != BASS_ACTIVE_STOPPED && !TestDestroy()) {
                    // On a decode stream each call consumes the next stretch of audio, so this
                    // call also moves the loop forward. The low word is the left level, the high
                    // word the right.
                    const DWORD level = BASS_ChannelGetLevel(testStream);
                    if (level == kFailed)
                        break;
                    peak = std::max({peak, level & 0xFFFFu, level >> 16});
                }
                BASS_StreamFree(testStream);
                peak = std::min<DWORD>(peak, 32767);
                // The factor is 100 / 32767, so full scale is 100 percent. A peak of 16384 is
                // about 50 percent and gives a gain of about 2, before limiting.
                const double percent = peak * 0.0030518509475997192;
                // A silent file has no peak to lift: it keeps unity gain.
                gain = peak == 0 ? 1.0f : SaneGain(static_cast<float>((1.0 / percent) * 100.0));
                Log("bassplayer::AutoGainThread: Setting auto gain for " + fileName + ": " + "Peak (%): " +
                    wxString::Format("%g", percent) + " Gain: " + wxString::Format("%f", gain));
            }
            player->measuredGain = gain;
            if (!onlyCalculate)
                player->SetGain(gain);
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}

// A detached thread object destroys itself after Entry(), so this runs as the worker's last act.
// The result is queued before the pointer is cleared, while the player is still bound to wait.
AutoGainThread::~AutoGainThread()
{
    if (!player)
        return;
    player->PostMaxGainCalculated();
    // Logged before the player hears of the end: after that the program may be ending, its log with it.
    Log(wxString::Format("end of destructor of AutoGainThread for player '%s'", title));
    std::lock_guard<std::mutex> lock(player->workerLock);
    if (player->autoGainThread == this)
        player->autoGainThread = nullptr;
    // Under the lock: once it is released the waiting player may be gone.
    player->workerEnded.notify_all();
}

GetVolumeDataThread::GetVolumeDataThread(bassplayer* owner)
    : wxThread(wxTHREAD_DETACHED), player(owner), fileName(owner->fileName), title(owner->title)
{
}

wxThread::ExitCode GetVolumeDataThread::Entry()
{
    CountWorkerThread();
    return RunWorker(
        "Level data analysis",
        [&]() -> ExitCode {
            const HSTREAM testStream =
                BASS_StreamCreateFile(FALSE, NarrowPath(fileName).data(), 0, 0, kVolumeDataStreamFlags);
            if (!testStream) {
                Log("bassplayer::GetVolumeDataThread: Analyzing for volumedata " + fileName + " " +
                    "failed: could not create stream for testing");
                return 0;
            }
            const double seconds = BASS_ChannelBytes2Seconds(testStream, BASS_ChannelGetLength(testStream, BASS_POS_BYTE));
            // The tiny margin keeps a length like 1.001 s (1000.9999... ms in binary) from losing its last millisecond.
            const long ms = seconds > 0 ? static_cast<long>(seconds * 1000.0 + 1e-6) : 0;
            // One entry per 20 ms, rounded up: 1000 ms give 50 entries, 1010 ms give 51.
            const long count = ms / 20 + (ms % 20 ? 1 : 0);
            {
                std::lock_guard<std::mutex> lock(player->volumeDataLock);
                // -1 marks entries not measured yet, as real levels are never negative. If the
                // worker is ended early, the rest keep this value.
                player->volumeData.assign(static_cast<size_t>(count), {-1, -1});
            }
            Log("bassplayer::GetVolumeDataThread: Analyzing for volumedata: " + fileName + ": " + "Preparing " +
                wxString::Format("%ld", count) + " positions in volumelist");

            BASS_ChannelSetPosition(testStream, 0, BASS_POS_BYTE);
            size_t i = 0;
            int max = 0;
            size_t size = 0;
            while (BASS_ChannelIsActive(testStream) != BASS_ACTIVE_STOPPED && !TestDestroy()) {
                // Reads the next 20 ms of the decode stream, which matches the spacing of the list
                // entries.
                const DWORD level = BASS_ChannelGetLevel(testStream);
                if (level == kFailed)
                    break;
                const int left = static_cast<int>(level & 0xFFFFu);
                const int right = static_cast<int>(level >> 16);
                {
                    std::lock_guard<std::mutex> lock(player->volumeDataLock);
                    // The file may yield more stretches than its length promised; the extra ones
                    // are appended. The lock is taken per entry, so readers get in between.
                    if (i < player->volumeData.size())
                        player->volumeData[i] = {left, right};
                    else
                        player->volumeData.emplace_back(left, right);
                    size = player->volumeData.size();
                }
                ++i;
                max = std::max({max, left, right});
            }
            BASS_StreamFree(testStream);
            {
                std::lock_guard<std::mutex> lock(player->volumeDataLock);
                size = player->volumeData.size();
            }
            Log("bassplayer::GetVolumeDataThread: Found " + wxString::Format("%u", static_cast<unsigned>(size)) +
                " peaks with max = " + wxString::Format("%d", max));
            return 0;
        },
        [&]() -> ExitCode { return 0; });
}

// No event goes out from here, unlike the auto-gain worker; clearing the pointer and waking the
// waiting player is all that marks the end.
GetVolumeDataThread::~GetVolumeDataThread()
{
    if (!player)
        return;
    // Logged before the player hears of the end, as above.
    Log(wxString::Format("end of destructor of GetVolumeDataThread for player '%s'", title));
    std::lock_guard<std::mutex> lock(player->workerLock);
    if (player->volumeDataThread == this)
        player->volumeDataThread = nullptr;
    // Under the lock: once it is released the waiting player may be gone.
    player->workerEnded.notify_all();
}
