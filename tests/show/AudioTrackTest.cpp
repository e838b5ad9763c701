// Track records: titles, error texts, registration, cue points and length.
#include "audio/AudioFormats.h"
#include "audio/AudioTrack.h"
#include "EventsetTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace testsupport;
using namespace eventsettest;

// Exercises a track record from creation to deletion: how it gets its title, its loaded flag and
// its error text, when it enters the list of live tracks, and how its length follows from bytes,
// cue points and tempo. Tone files written to a temporary directory supply real audio, while
// made-up paths supply the failures. The probe tests read file facts ahead of the tracks, many at
// once, and hold them against a single probe of the same path. Cue points are byte offsets into
// decoded stereo float, so several tests use values beyond 32 bits.
TEST(AudioTrack, TitleAndErrorsOfFilesThatCannotBeOpened)
{
    wxString errors;
    qbrAudioTrack missing("/music/Song One.mp3", "", &errors, false);
    EXPECT_FALSE(missing.loaded);
    EXPECT_EQ(missing.description, "Song One");
    EXPECT_EQ(missing.cdDrive, -1);

    // An extension that is not supported leaves the title empty, whereas the missing mp3 above
    // still got its title from the file name.
    qbrAudioTrack unsupported("/music/notes.xyz", "", &errors, true);
    EXPECT_FALSE(unsupported.loaded);
    EXPECT_EQ(unsupported.description, "");

    qbrAudioTrack named("/music/other.wav", "Given", &errors, false);
    EXPECT_EQ(named.description, "Given");
    // The three constructors append to the same string. A line break stands between the messages
    // and none after the last, so the text can be shown as it is.
    EXPECT_EQ(errors, "Could not open file /music/Song One.mp3!\n"
                      "Not supported file extension at /music/notes.xyz\n"
                      "Could not open file /music/other.wav!");
}

TEST(AudioTrack, AReadableFileIsLoaded)
{
    TempDir dir;
    WriteToneWav(dir / "tone.wav", 1.5);
    // The format table that start-up fills.
    ClearAudioFormats();
    AddBuiltinAudioFormats();
    wxString errors;
    qbrAudioTrack track(wxString::FromUTF8(dir / "tone.wav"), "", &errors, true);
    EXPECT_TRUE(track.loaded);
    EXPECT_EQ(track.description, "tone") << "an untagged file is named after the file";
    EXPECT_NEAR(track.length, 1.5, 1e-6);
    EXPECT_TRUE(errors.empty());

    // The length follows the cue points and the tempo.
    track.SetPointStart(static_cast<int64_t>(44100) * 8 / 2); // half a second of stereo float
    // 44100 * 8 / 2 is 176,400 bytes, and at 352,800 bytes per second that cuts 0.5 s off the 1.5
    // s.
    EXPECT_NEAR(track.length, 1.0, 1e-6);
    track.SetTempo(100.0f);
    // Tempo is a percentage on top of normal speed: 100 plays twice as fast, so the remaining 1.0
    // s becomes 0.5 s.
    EXPECT_NEAR(track.length, 0.5, 1e-6);

    // A file that is no audio is refused with the text the user sees.
    WriteFile(dir / "fake.wav", "data");
    qbrAudioTrack fake(wxString::FromUTF8(dir / "fake.wav"), "", &errors, true);
    EXPECT_FALSE(fake.loaded);
    // The extension is supported here, so the refusal comes from opening the file. The exact match
    // also relies on the string still being empty after the first track.
    EXPECT_EQ(errors, wxString::FromUTF8("Could not open file " + (dir / "fake.wav") + "!"));
}

TEST(AudioTrack, FileTracksAndCopiesAreRegisteredCdTracksAreNot)
{
    // Held by reference, so the counts below see each track come and go.
    auto& live = LiveAudioTracks();
    // Counts instead of searching, so a track entered twice would show as 2. Just the addresses
    // are compared; the track itself is not read.
    const auto registered = [&](const qbrAudioTrack* track) {
        return std::count(live.begin(), live.end(), track);
    };
    wxString errors;
    auto* file = new qbrAudioTrack("/x.wav", "", &errors, false);
    file->SetDragMarked(true);
    // Beyond 32 bits on purpose: a copy through a 32-bit field would arrive as 3,705,032,704.
    file->pointStart = 8'000'000'000LL;
    auto* copy = new qbrAudioTrack(*file);
    qbrAudioTrack cd(1, 3, 42.0, "Track 3");
    EXPECT_EQ(registered(file), 1);
    EXPECT_EQ(registered(copy), 1);
    EXPECT_EQ(registered(&cd), 0);
    // The drag mark belongs to the one record that was marked, so a copy starts without it while
    // the cue point is carried over.
    EXPECT_FALSE(copy->dragMarked);
    EXPECT_EQ(copy->pointStart, 8'000'000'000LL);
    EXPECT_TRUE(cd.loaded);
    EXPECT_TRUE(cd.path.empty());
    EXPECT_DOUBLE_EQ(cd.length, 42.0);
    delete file;
    EXPECT_EQ(registered(file), 0);
    // Deleting the original must take out its own entry and leave that of the copy.
    EXPECT_EQ(registered(copy), 1);
    delete copy;
    EXPECT_EQ(registered(copy), 0);
}

TEST(AudioTrack, LeavingTheLiveTracksKeepsTheOthersInCreationOrder)
{
    auto& live = LiveAudioTracks();
    // Tracks that were alive before the test are kept as the baseline, so the comparisons hold
    // whatever else is registered.
    const std::vector<qbrAudioTrack*> before(live.begin(), live.end());
    wxString errors;
    std::vector<qbrAudioTrack*> made;
    for (int i = 0; i < 5; ++i)
        made.push_back(new qbrAudioTrack("/x.wav", "", &errors, false));
    // The copy gets index 5 and counts as the newest entry; it does not stand next to its source,
    // index 1.
    made.push_back(new qbrAudioTrack(*made[1]));
    // Gone from the middle, the end and the start, then a newcomer.
    for (size_t gone : {2u, 5u, 0u}) {
        delete made[gone];
        // A null slot is left out of the expected list and makes the final delete of that slot
        // harmless.
        made[gone] = nullptr;
    }
    made.push_back(new qbrAudioTrack("/y.wav", "", &errors, false));
    // What should remain is the baseline, then tracks 1, 3 and 4, then the newcomer. Filling a gap
    // with the last entry or with the newcomer would break this order.
    std::vector<qbrAudioTrack*> expected = before;
    for (qbrAudioTrack* track : made)
        if (track)
            expected.push_back(track);
    EXPECT_EQ(std::vector<qbrAudioTrack*>(live.begin(), live.end()), expected);
    for (qbrAudioTrack* track : made)
        delete track;
    EXPECT_EQ(std::vector<qbrAudioTrack*>(live.begin(), live.end()), before);
}

TEST(AudioTrack, ParallelProbesGiveWhatOneProbeGivesInTheOrderAsked)
{
    TempDir dir;
    WriteToneWav(dir / "a.wav", 1.5);
    WriteToneWav(dir / "b.wav", 0.25);
    WriteFile(dir / "fake.wav", "data");
    std::vector<wxString> paths;
    for (int i = 0; i < 40; ++i)
        for (const char* name : {"a.wav", "missing.wav", "b.wav", "fake.wav"})
            paths.push_back(wxString::FromUTF8(dir / name));
    // The empty path is the last of 161 entries: 40 rounds of four names and this one.
    paths.push_back(wxString());
    // All at once, and one by one while the others go on in the background.
    std::vector<qbrAudioFileInfo> oneByOne;
    {
        qbrAudioProbes probes(paths);
        ASSERT_EQ(probes.Count(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(probes.Path(i), paths[i]);
            // Taken in the order asked, so result i has to belong to path i even if a later probe
            // finished earlier.
            oneByOne.push_back(probes.Take(i));
        }
    }
    for (const std::vector<qbrAudioFileInfo>& probed : {ProbeAudioFiles(paths), oneByOne}) {
        ASSERT_EQ(probed.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            // A fresh single probe is the yardstick for both ways of probing.
            const qbrAudioFileInfo one = ProbeAudioFile(paths[i]);
            SCOPED_TRACE(paths[i].utf8_string());
            EXPECT_EQ(probed[i].opened, one.opened);
            EXPECT_EQ(probed[i].lengthKnown, one.lengthKnown);
            EXPECT_EQ(probed[i].lengthBytes, one.lengthBytes);
            EXPECT_EQ(probed[i].bytesPerSecond, one.bytesPerSecond);
        }
        // Fixed expectations for the first round and the empty path. Without them the comparison
        // would also pass if all probes failed alike.
        EXPECT_TRUE(probed[0].opened);
        EXPECT_FALSE(probed[1].opened);
        EXPECT_FALSE(probed[3].opened);
        EXPECT_FALSE(probed.back().opened);
    }
}

TEST(AudioTrack, BackgroundProbesTakenOutOfOrderOrLeftBeforeTheEnd)
{
    TempDir dir;
    WriteToneWav(dir / "a.wav", 0.5);
    WriteToneWav(dir / "b.wav", 0.25);
    std::vector<wxString> paths;
    for (int i = 0; i < 2000; ++i)
        paths.push_back(wxString::FromUTF8(dir / (i % 2 ? "b.wav" : "a.wav")));
    const qbrAudioFileInfo a = ProbeAudioFile(paths[0]), b = ProbeAudioFile(paths[1]);
    ASSERT_TRUE(a.opened && b.opened);
    // The byte lengths tell the two files apart. Were they equal, a result handed out for the
    // wrong index would go unnoticed.
    ASSERT_NE(a.lengthBytes, b.lengthBytes);
    {
        // The last first: the caller probes what is left while it waits.
        qbrAudioProbes probes(paths);
        // Even indexes are a.wav and odd ones b.wav, so 1999 must give the length of b, and 0 and
        // 1000 that of a.
        EXPECT_EQ(probes.Take(1999).lengthBytes, b.lengthBytes);
        EXPECT_EQ(probes.Take(0).lengthBytes, a.lengthBytes);
        EXPECT_EQ(probes.Take(1000).lengthBytes, a.lengthBytes);
    }
    {
        // Left after two: the probes not yet started are dropped.
        qbrAudioProbes probes(paths);
        EXPECT_EQ(probes.Take(0).lengthBytes, a.lengthBytes);
        EXPECT_EQ(probes.Take(1).lengthBytes, b.lengthBytes);
    }
    // An empty list is allowed and simply has nothing to take.
    qbrAudioProbes none({});
    EXPECT_EQ(none.Count(), 0u);
}

TEST(AudioTrack, AProbedTrackEqualsATrackMadeThenSet)
{
    TempDir dir;
    WriteToneWav(dir / "tone.wav", 2.0);
    // The middle case starts at 176,400 bytes (0.5 s) and ends at 529,200 (1.5 s), so at 25 %
    // faster its length is 1.0 / 1.25 = 0.8 s. The last one cannot be opened but must still keep
    // its points and tempo.
    const struct {
        const char* file;
        int64_t start, end;
        float tempo;
    } cases[] = {{"tone.wav", 0, 0, 0.0f}, {"tone.wav", 44100 * 4, 44100 * 12, 25.0f}, {"none.wav", 8, 16, -50.0f}};
    for (const auto& c : cases) {
        const wxString path = wxString::FromUTF8(dir / c.file);
        SCOPED_TRACE(path.utf8_string());
        // One string for each way of making the track, so that the error texts can be compared as
        // well.
        wxString errorsSet, errorsProbed;
        qbrAudioTrack set(path, "", &errorsSet, false);
        set.SetPointStart(c.start);
        set.SetPointEnd(c.end);
        set.SetTempo(c.tempo);
        qbrAudioTrack probed(path, "", &errorsProbed, ProbeAudioFile(path), c.start, c.end, c.tempo);
        EXPECT_EQ(probed.loaded, set.loaded);
        EXPECT_EQ(probed.description, set.description);
        EXPECT_DOUBLE_EQ(probed.length, set.length);
        EXPECT_EQ(probed.pointStart, c.start);
        EXPECT_EQ(probed.pointEnd, c.end);
        EXPECT_EQ(probed.tempo, c.tempo);
        EXPECT_EQ(errorsProbed, errorsSet);
    }
}

TEST(AudioTrack, SettersRecomputeOnlyOnChange)
{
    wxString errors;
    qbrAudioTrack track("/x.wav", "", &errors, false);
    // Throws away the lines logged so far, so that the checks below see what the setters log and
    // nothing else.
    TakeLogLines();
    track.SetPointStart(0);
    track.SetPointEnd(0);
    track.SetTempo(0.0f);
    EXPECT_TRUE(TakeLogLines().empty());
    track.SetPointStart(5'000'000'000LL);
    track.SetTempo(10.0f);
    // One line for each value that really changed. The three calls above set what was already
    // there and log nothing.
    EXPECT_EQ(TakeLogLines(), (std::vector<std::string>{"Recalcing length of track (not in creation)",
                                                        "Recalcing length of track (not in creation)"}));
    EXPECT_EQ(track.pointStart, 5'000'000'000LL);
}

TEST(AudioTrack, LengthFromCuePointsAndTempo)
{
    const double rate = 352800.0; // stereo float at 44.1 kHz
    const int64_t file = 63'504'000; // 180 s
    const struct {
        const char* name;
        // Byte offsets; an end of 0 stands for the end of the file.
        int64_t start, end;
        float tempo;
        // For example, 3,528,000 bytes are 10 s at this rate, which leaves 170 s, and 170 / 1.25 =
        // 136. At -50 % the speed is halved, so 180 / 0.5 = 360. A start behind the end gives 0,
        // not a negative length.
        double seconds;
    } cases[] = {
        {"whole file", 0, 0, 0.0f, 180.0},
        {"from 10 s, 25 % faster", 3'528'000, 0, 25.0f, 136.0},
        {"half speed doubles", 0, 0, -50.0f, 360.0},
        {"end point", 0, 35'280'000, 0.0f, 100.0},
        {"start beyond end", 40'000'000, 35'280'000, 0.0f, 0.0},
        {"points beyond 32 bits", 0, 6'350'400'000LL, 0.0f, 18000.0},
    };
    // The file length passed in grows with an end point that lies behind it, so the case beyond 32
    // bits gives 6,350,400,000 / 352,800 = 18,000 s.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ComputeTrackLength(c.start, c.end, c.end > file ? c.end : file, rate, c.tempo), c.seconds)
            << c.name;
}
