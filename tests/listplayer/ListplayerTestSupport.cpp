/*
 * Helpers that turn UTF-8 strings into wx strings and back, reduce tracks to their descriptions,
 * write small tone files and capture a window. The audio engine starts once per process, however
 * many tests ask for it.
 */
#include "ListplayerTestSupport.h"

#include "audio/AudioTrack.h"
#include "app/QuenbarApp.h"

#include <wx/window.h>

#include <algorithm>

namespace listtest {

void EnsureAudio()
{
    static bool started = false;
    if (!started) {
        wxGetApp().InitBass();
        started = true;
    }
}

wxArrayString Names(const std::vector<std::string> &names)
{
    wxArrayString result;
    for (const std::string &name : names)
        result.Add(W(name));
    return result;
}

std::vector<std::string> Sorted(const wxArrayString &names)
{
    std::vector<std::string> result;
    for (const wxString &name : names)
        result.push_back(name.utf8_string());
    // Sorts by UTF-8 byte value, not by locale, so expected lists must be in that order: "Z" comes
    // before "a".
    std::sort(result.begin(), result.end());
    return result;
}

std::vector<wxString> Descriptions(const std::vector<qbrAudioTrack *> &tracks)
{
    std::vector<wxString> result;
    for (const qbrAudioTrack *track : tracks)
        result.push_back(track->description);
    return result;
}

void DeleteTracks(std::vector<qbrAudioTrack *> &tracks)
{
    for (qbrAudioTrack *track : tracks)
        delete track;
    tracks.clear();
}

void Tone(const std::string &path, double seconds, const testsupport::WavTags &tags)
{
    const int rate = 8000;
    // Two values per frame: the default 0.05 s at 8000 Hz gives 400 frames, so 800 values.
    std::vector<float> samples(size_t(seconds * rate) * 2, 0.25f);
    testsupport::WriteWav(path, samples, rate, true, tags);
}

void Screenshot(wxWindow *window, const std::string &name)
{
    const wxRect rect = window->GetScreenRect();
    const std::string path = testsupport::ArtifactsDir() + "/" + name;
    // Captures the whole screen and crops it, so whatever covers the window is in the picture too.
    testsupport::RunProcess({"import", "-window", "root", "-crop",
                             wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(),
                             "+repage", path});
}

} // namespace listtest
