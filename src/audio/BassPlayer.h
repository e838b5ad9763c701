#pragma once

#include <bass.h>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class outputVirtual;
class qbrAudioTrack;
class wxWindow;
class bassplayer;

// Player events; the kind is the event's string: "file_load_completed", "file_load_failed",
// "end", "stop", "pause", "maxgaincalculated". The event object is the player.
wxDECLARE_EVENT(EVT_BASSPLAYER, wxCommandEvent);

// The cue-out sync; `user` is the player. Runs on the thread that pulls the stream.
void EndSyncProc(HSYNC handle, DWORD channel, DWORD data, void* user);
// The end of a volume slide where the stream is mixed; `user` is the player. Runs on the pulling thread.
void SlideSyncProc(HSYNC handle, DWORD channel, DWORD data, void* user);

// Measures the peak of the player's file on its own stream and derives the gain that lifts it to full scale.
class AutoGainThread : public wxThread {
public:
    AutoGainThread(bassplayer* player, bool onlyCalculate);
    ~AutoGainThread() override;

protected:
    ExitCode Entry() override;

private:
    friend class bassplayer;
    bassplayer* player;
    bool onlyCalculate;
    // Copied on the GUI thread at creation, so the worker never reads the player's strings.
    wxString fileName;
    wxString title;
};

// Fills the player's level pairs, one per 20 ms of its file, from a stream of its own.
class GetVolumeDataThread : public wxThread {
public:
    explicit GetVolumeDataThread(bassplayer* player);
    ~GetVolumeDataThread() override;

protected:
    ExitCode Entry() override;

private:
    friend class bassplayer;
    bassplayer* player;
    wxString fileName;
    wxString title;
};

// One playable track: a decode stream that sounds by joining the mixer stream of its bus.
class bassplayer : public wxEvtHandler {
public:
    using LevelPair = std::pair<int, int>;

    bassplayer(wxWindow* parent, outputVirtual* output);
    ~bassplayer() override;

    // Loading. Cue points are byte positions of the decoded float stream; 0 = start, cueOut 0 = end.
    // `opened`: a stream of `file` from OpenFileStream, which the player takes (and frees when it does not use
    // it); 0: the player opens the file itself.
    bool Load(const wxString& file, const wxString& title, bool autoTrim, bool autoGain, bool volumeData, QWORD cueIn,
              QWORD cueOut, HSTREAM opened = 0);
    bool LoadFile(const wxString& file, const wxString& title, bool autoTrim, bool autoGain, bool volumeData,
                  QWORD cueIn, QWORD cueOut, HSTREAM opened = 0);
    // The file opened as a player opens it, 0 when it cannot be; callable on any thread, so that many
    // players' files can be opened side by side before they load.
    static HSTREAM OpenFileStream(const wxString& file);
    // An audio CD track of a CD playlist (its cdDrive and cdTrack); cue points stay as they are.
    bool Load(const qbrAudioTrack& track);
    void SetOutput(outputVirtual* output);
    // The window the player reports to (the module or button it was made for).
    wxWindow* GetParent() const { return parent; }
    outputVirtual* GetOutput() const { return output; }

    // Playback. Fade times in milliseconds.
    // `follows`: the player whose end this start follows (the next track of a list, started because the last one
    // ended); it then begins where that end is heard, not before. Any other start is heard at its own time.
    bool Play(int fade, const bassplayer* follows = nullptr);
    bool Pause(int fade);
    bool Stop(int fade);

    void SetCueIn(QWORD bytes);
    void SetCueOut(QWORD bytes);
    QWORD GetCueIn() const { return cueIn.load(); }
    QWORD GetCueOut() const { return cueOut; }
    double GetCueInSeconds() const;
    double GetCueOutSeconds() const;
    void SetLoop(bool on) { loop = on; }
    bool IsLooping() const { return loop; }
    void SetPosition(QWORD bytes);
    void Rewind();
    std::pair<QWORD, QWORD> GetPositionAndLength() const;
    int GetProgress() const;
    double GetRemainingSeconds() const;
    double GetPositionSeconds() const;
    wxString GetRemainingTimeText() const;
    void SetGain(float factor);
    float GetGain() const;
    void SetTempo(float percent);
    float GetTempo() const { return tempo; }
    bool IsPlaying() const { return playing; }
    bool IsStopping() const { return stopping; }
    bool IsPausing() const { return pausing; }
    bool IsLoaded() const { return loaded; }
    wxString GetTitle() const { return title; }
    wxString GetFileName() const { return fileName; }

    // Analysis workers.
    void StartAutoGain(bool onlyCalculate);
    bool StopThreads();
    std::vector<LevelPair> GetVolumeData() const;
    void SetAutoGain(float gain) { measuredGain = gain; }
    float GetMeasuredGain() const { return measuredGain.load(); }
    void PostMaxGainCalculated();

    // The stream the player owns (the decode stream, or the tempo stream around it); 0 = none.
    HSTREAM GetStream() const { return stream; }
    // Whether the player waits for the GUI thread: a step is posted, or a fade's clock runs.
    bool HasScheduledWork() const { return postedAs.load() != 0 || fadeTimer.IsRunning(); }
    // Runs the steps posted by every player, in the order they were posted; GUI thread. The GUI's main loop
    // calls it when woken by a post; tests that have no loop running call it themselves.
    static void RunPostedSteps();

    // A stop-all without force leaves the player sounding when false.
    bool canBeStopped = true;

    // Gain factors are kept within this range; anything else (NaN included) is clamped or reset to unity.
    static constexpr float kMinGain = 0.0f;
    static constexpr float kMaxGain = 16.0f;

private:
    friend class AutoGainThread;
    friend class GetVolumeDataThread;
    friend void EndSyncProc(HSYNC, DWORD, DWORD, void*);
    friend void SlideSyncProc(HSYNC, DWORD, DWORD, void*);

    void SendEvent(const wxString& kind);
    // Playback has ended, stopped or paused: leaves the playing players and tells the holder.
    void Halted(const char* event);
    // Silences, takes the stream out of its bus and halts at once (stop also rewinds to the cue-in).
    void PauseNow();
    void StopNow();
    // What is left to do after a change of state: posts a step when one can run now, or waits for a fade.
    void ScheduleWork();
    // Asks the GUI thread for one step; any thread, without a lock or an allocation (the device threads post
    // through it). Several requests before it runs give one step.
    void PostStep();
    // One piece of posted work on the GUI thread: an end, a completed fade or a waiting load.
    void Step();
    void OnFadeTimer(wxTimerEvent& event);
    void FreeStream();
    void SlideVolume(float target, int ms);
    // Reports the end of the slide that starts on `stream` now.
    void WatchSlide();
    bool FadeRunning() const;
    void AutoTrim(QWORD& in, QWORD& out);
    double SecondsOf(QWORD bytes) const;
    double RateRatio() const;
    void AnnounceCurrentTrack();
    void EndWorkers(bool all);

    wxWindow* parent;
    std::atomic<bool> endReached{false};
    mutable std::mutex volumeDataLock;
    std::vector<LevelPair> volumeData;
    // Both worker pointers are guarded by workerLock; a worker clears its own in its destructor.
    mutable std::mutex workerLock;
    std::condition_variable workerEnded; // told under workerLock when a worker clears its pointer
    GetVolumeDataThread* volumeDataThread = nullptr;
    AutoGainThread* autoGainThread = nullptr;
    std::atomic<float> measuredGain{-1.0f};
    std::atomic<QWORD> cueIn{0};
    QWORD cueOut = 0;
    wxString title;
    wxString artist;
    wxString titleTag;
    // Read by the cue-out sync on the mixing thread; changed on the GUI thread.
    std::atomic<HSTREAM> stream{0};
    outputVirtual* output;
    HSYNC endSync = 0;
    DWORD endSyncChannel = 0;
    wxString fileName;
    bool stopping = false;
    bool pausing = false;
    bool loadPending = false;
    bool playing = false;
    bool loaded = false;
    std::atomic<bool> loop{false};
    wxString pendingFile, pendingTitle;
    bool pendingAutoTrim = false, pendingAutoGain = false, pendingVolumeData = false;
    QWORD pendingCueIn = 0, pendingCueOut = 0;
    // Events being sent; posted steps wait while one is being handled, so none arrives re-entrantly.
    int sending = 0;
    bool stepDeferred = false;
    // The post's place in the order of all players' posts; 0 = nothing posted.
    std::atomic<unsigned long long> postedAs{0};
    // Tells SendEvent whether the receiver destroyed the player.
    std::shared_ptr<int> lifeToken = std::make_shared<int>(0);
    // Ends a fade by the clock where no output pulls the bus (and so no slide sync comes).
    wxTimer fadeTimer;
    float volume = 100.0f;
    float tempo = 0.0f;
    // The gain effect may be set from the auto-gain worker: gainLock guards it and every change of `stream`.
    mutable std::mutex gainLock;
    HFX gainEffect = 0;
    DWORD gainEffectChannel = 0;
    bool onPreviewBus = false;
    // The running volume slide, so a tempo change while sounding can carry it over to the new source.
    float slideTarget = 0.0f;
    wxLongLong slideEndMs = 0;
};
