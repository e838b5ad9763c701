// Error texts, time texts, m3u play lists and the table of supported audio formats.
#include "audio/AudioHelpers.h"
#include "audio/AudioFormats.h"
#include "AudioTestEnvironment.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include <algorithm>

// Codes with a text of their own come first in the table. The last rows have none and must show
// the number itself, including 0 and the negative -1.
TEST(BassErrorText, KnownAndUnknownCodes)
{
    struct Case {
        int code;
        const char *text;
    };
    const Case cases[] = {
        {2, "Could not open file"},
        {3, "Can't find a free/valid driver"},
        {6, "Sample format not supported"},
        {8, "Device not initialized"},
        {12, "No CD in drive"},
        {13, "Invalid track number"},
        {17, "Selected track is not an audio track"},
        {20, "Stream url not valid"},
        {32, "No network connected"},
        {40, "Connection timed out"},
        {41, "File format not supported"},
        {44, "Codec not supported"},
        {46, "Device busy"},
        {3000, "Plugin has no inputs and is probably a VST instrument and no effect"},
        {3001, "Plugin has no outputs"},
        {3002, "Plugin does not support realtime processing"},
        {8451, "Plugin is instrument"},
        {8452, "Plugin has no editor"},
        {0, "code 0"},
        {5, "code 5"},
        {14, "code 14"},
        {-1, "code -1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetBassErrorText(c.code), c.text) << c.code;
}

// Minutes never turn into hours: 3725 s is 62 * 60 + 5 and gives 62:05, and 6000 s gives 100:00.
// Fractions are cut, not rounded: 59.99 stays at 00:59 and 1.9996 with milliseconds gives
// 00:01:999 instead of moving on to two seconds.
TEST(FormatTime, MinutesSecondsAndMilliseconds)
{
    struct Case {
        double seconds;
        bool ms;
        const char *text;
    };
    const Case cases[] = {
        {0, false, "00:00"},          {5.0, false, "00:05"},       {59.99, false, "00:59"}, {65.5, true, "01:05:500"},
        {3725, false, "62:05"},       {61.007, true, "01:01:007"}, {6000, false, "100:00"}, {0.05, true, "00:00:050"},
        {10.0004, true, "00:10:000"}, {1.9996, true, "00:01:999"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FormatTime(c.seconds, c.ms), c.text) << c.seconds;
}

TEST(ReadTag, TagsOfTheFileBehindAStream)
{
    // Handle 0 and a number that belongs to no stream both give an empty text, so callers need not
    // check the stream first.
    EXPECT_EQ(ReadTag(0, "%TITL"), "");
    EXPECT_EQ(ReadTag(123456, "%ARTI"), "");

    testsupport::TempDir dir;
    const std::string path = dir / "tagged.mp3";
    // Makes a 0.3 s stereo tone with ffmpeg. Title and artist hold two-byte UTF-8 letters, so a
    // reader that took the tags for Latin-1 would return two wrong characters for each.
    const auto made = testsupport::RunProcess({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                               "sine=frequency=440:duration=0.3", "-ac", "2", "-metadata",
                                               "title=T\xC3\xAFtle", "-metadata", "artist=\xC3\x84rtist", path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Opened as a decode stream: the tags can be read without playing anything.
    const HSTREAM stream = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(ReadTag(stream, "%TITL"), wxString::FromUTF8("T\xC3\xAFtle"));
    EXPECT_EQ(ReadTag(stream, "%ARTI"), wxString::FromUTF8("\xC3\x84rtist"));
    // No comment was written into the file, and a tag that is absent reads as empty, just as for a
    // bad handle.
    EXPECT_EQ(ReadTag(stream, "%CMNT"), "");
    BASS_StreamFree(stream);
}

class M3U : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // Writes the content byte for byte, so a case can hold invalid UTF-8 or a byte order mark. The
    // list lies in the scratch folder, which is therefore the base for its relative entries.
    wxArrayString Read(const std::string &name, const std::string &content)
    {
        testsupport::WriteFile(dir / name, content);
        return ReadM3UFile(dir / name);
    }
};

// Each returned entry is one string, the absolute path and the description joined by a line feed.
// Without an EXTINF line the description is the file name, so music/song.mp3 yields the full path,
// a line feed and song.mp3.
TEST_F(M3U, Entries)
{
    const std::string d = dir.path();
    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> entries;
    };
    // Edge cases worth keeping: a name without extension gets a trailing dot as its description,
    // an EXTINF line without a comma is used whole, and only the first comma separates, so "A, B"
    // survives. A description belongs to the next path alone. The byte E9 is not valid UTF-8 by
    // itself, so that list is read as Latin-1 and becomes C3 A9.
    const Case cases[] = {
        {"extended relative",
         "#EXTM3U\n#EXTINF:183,Artist - Title\nmusic/song.mp3\n",
         {d + "/music/song.mp3\nArtist - Title"}},
        {"plain relative", "music/song.mp3\n", {d + "/music/song.mp3\nsong.mp3"}},
        {"no extension", "intro\n", {d + "/intro\nintro."}},
        {"absolute", "/srv/audio/a.wav\n", {"/srv/audio/a.wav\na.wav"}},
        {"dots resolved",
         "../up/x.ogg\n./here.ogg\n",
         {dir.path().substr(0, d.rfind('/')) + "/up/x.ogg\nx.ogg", d + "/here.ogg\nhere.ogg"}},
        {"CR LF and comma in title", "#EXTM3U\r\n#EXTINF:-1,A, B\r\n/x/y.mp3\r\n", {"/x/y.mp3\nA, B"}},
        {"EXTINF without comma", "#EXTINF:12\n/x/y.mp3\n", {"/x/y.mp3\n#EXTINF:12"}},
        {"description used once", "#EXTINF:1,One\n/a.mp3\n/b.mp3\n", {"/a.mp3\nOne", "/b.mp3\nb.mp3"}},
        {"UTF-8 with mark", "\xEF\xBB\xBF/m\xC3\xBCsik/\xC3\xA4.mp3\n", {"/m\xC3\xBCsik/\xC3\xA4.mp3\n\xC3\xA4.mp3"}},
        {"Latin-1 fallback", "/caf\xE9.mp3\n", {"/caf\xC3\xA9.mp3\ncaf\xC3\xA9.mp3"}},
        {"empty file", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const wxArrayString entries = Read("list.m3u", c.content);
        // An assertion, not an expectation, since the loop below indexes the expected entries by
        // the position in the returned ones.
        ASSERT_EQ(entries.size(), c.entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i], wxString::FromUTF8(c.entries[i].c_str()));
    }
}

// A file that cannot be opened gives the same result as an empty one; callers cannot tell them
// apart by the list.
TEST_F(M3U, UnreadableFileGivesEmptyList)
{
    EXPECT_TRUE(ReadM3UFile(dir / "missing.m3u").empty());
}

// Each case starts from the four built-in formats, as after the audio start-up.
class AudioFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is shared by the whole program and adding appends to it, so it must be emptied
        // first or the built-in rows would be there twice.
        ClearAudioFormats();
        AddBuiltinAudioFormats();
    }
    void TearDown() override
    {
        // Puts the built-in rows back for tests outside this fixture, which would otherwise see
        // the add-on rows of the last case.
        ClearAudioFormats();
        AddBuiltinAudioFormats();
    }
};

TEST_F(AudioFormats, BuiltInRows)
{
    ASSERT_EQ(GetAudioFormats().size(), 4u);
    EXPECT_EQ(GetSupportedFormatsText(), "Supported audio file formats:\n"
                                         "Wave Audio (PCM, Float) (*.wav)\n"
                                         "Audio Interchange File Format (*.aiff;*.aif)\n"
                                         "Ogg Vorbis (*.ogg)\n"
                                         "MPEG-1/2 Audio Layer III (*.mp3)\n");
    // Every pattern is followed by a semicolon, the last one too, so rows added later can simply
    // be appended.
    EXPECT_EQ(GetAudioFileWildcard(), "Audio files|*.wav;*.aiff;*.aif;*.ogg;*.mp3;");
}

// Only the part after the last dot of the file name counts, in any letter case. So x.mp3.txt is
// refused, a bare mp3 has no extension, and the dots in /a.folder/b.dir/noext belong to folders.
TEST_F(AudioFormats, SupportedFiles)
{
    struct Case {
        const char *path;
        bool supported;
    };
    const Case cases[] = {
        {"TRACK.WAV", true},  {"a.b.mp3", true}, {"x.AiF", true},  {"/music/set.1/x.aiff", true},
        {"noext", false},     {"mp3", false},    {"x.mp4", false}, {"/a.folder/b.dir/noext", false},
        {"x.mp3.txt", false}, {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsSupportedAudioFile(c.path), c.supported) << c.path;
}

TEST_F(AudioFormats, AddonRows)
{
    // Awkward rows on purpose: a pattern that is already built in, patterns written as mp4 and
    // x.aac instead of with a star, and a row with null texts. The duplicate is kept as a row of
    // its own, so 4 built-in and 4 added rows make 8.
    const BASS_PLUGINFORM forms[] = {
        {0x10900, "FLAC", "*.flac"},
        {0x10005, "MP3 again", "*.mp3"},
        {0x12000, "Several", "*.m4a;mp4;x.aac"},
        {0x12000, nullptr, nullptr},
    };
    // The second field is the number of rows and must match the array above, as the rows are
    // passed as a bare pointer.
    const BASS_PLUGININFO info{0x204, 4, forms};
    AddAddonAudioFormats(&info);
    ASSERT_EQ(GetAudioFormats().size(), 8u);
    EXPECT_EQ(GetAudioFormats()[4].provider, "plugin");
    EXPECT_EQ(GetAudioFormats()[7].description, "");
    // The null row adds an empty pattern and its semicolon, which is why the filter ends in two of
    // them.
    EXPECT_EQ(GetAudioFileWildcard(), "Audio files|*.wav;*.aiff;*.aif;*.ogg;*.mp3;*.flac;*.mp3;*.m4a;mp4;x.aac;;");
    const wxString text = GetSupportedFormatsText();
    EXPECT_NE(text.find("FLAC (*.flac; by plugin)\n"), wxString::npos);
    EXPECT_NE(text.find("MPEG-1/2 Audio Layer III (*.mp3)\nFLAC"), wxString::npos);
    EXPECT_NE(text.find("MP3 again (*.mp3; by plugin)\n"), wxString::npos);
    // c.mp4 and d.aac match although their patterns are mp4 and x.aac: the comparison is by
    // extension, not by the whole pattern.
    for (const char *path : {"a.flac", "b.M4A", "c.mp4", "d.aac", "e.mp3"})
        EXPECT_TRUE(IsSupportedAudioFile(path)) << path;
    EXPECT_FALSE(IsSupportedAudioFile("noext")) << "an add-on row without patterns matches nothing";
}

// None of the three folders may change the table: one holds a file with the right ending that is
// no library, one path is empty and one is relative.
TEST_F(AudioFormats, AddonScanSkipsFoldersThatAreNotTheProgramFolder)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "not-an-addon.so", "plain text");
    ScanAudioAddons(dir.path());
    ScanAudioAddons("");
    ScanAudioAddons("relative/folder");
    EXPECT_EQ(GetAudioFormats().size(), 4u);
}

TEST_F(AudioFormats, AddonScanOfTheProgramFolder)
{
    const std::string folder = std::string(QUENBAR_RUNTIME_DIR) + "/bin";
    // scripts/setup installs FFmpeg, so the add-on is built there.
    QB_REQUIRE(testsupport::FileExists(folder + "/qbaddon_ffmpeg.so"), "the FFmpeg format add-on");
    ScanAudioAddons(folder);
    ASSERT_GT(GetAudioFormats().size(), 4u);
    // Rows are only ever appended, so index 4 is the first one that came from an add-on.
    for (size_t i = 4; i < GetAudioFormats().size(); ++i)
        EXPECT_EQ(GetAudioFormats()[i].provider, "plugin");
    EXPECT_TRUE(IsSupportedAudioFile("song.m4a"));
    EXPECT_TRUE(GetSupportedFormatsText().EndsWith("; by plugin)\n"));

    // The built-in rows stay first and as they were; the add-on names every other format the engine plays.
    const std::vector<audioFileFormat> builtIn = {
        {"Wave Audio (PCM, Float)", "*.wav", ""},
        {"Audio Interchange File Format", "*.aiff;*.aif", ""},
        {"Ogg Vorbis", "*.ogg", ""},
        {"MPEG-1/2 Audio Layer III", "*.mp3", ""},
    };
    for (size_t i = 0; i < builtIn.size(); ++i) {
        EXPECT_EQ(GetAudioFormats()[i].description, builtIn[i].description) << i;
        EXPECT_EQ(GetAudioFormats()[i].wildcards, builtIn[i].wildcards) << i;
        EXPECT_EQ(GetAudioFormats()[i].provider, builtIn[i].provider) << i;
    }
    // The rows are looked up by description, so their order is free. Together with the size check
    // at the end, 4 + 19 = 23 rows, a missing row and an unexpected one both fail.
    const std::vector<audioFileFormat> added = {
        {"MPEG-4 audio (AAC, ALAC)", "*.m4a;*.mp4;*.aac;*.m4b", "plugin"},
        {"Windows Media Audio", "*.wma", "plugin"},
        {"Matroska / WebM audio", "*.mka;*.webm", "plugin"},
        {"Free Lossless Audio Codec", "*.flac", "plugin"},
        {"Opus", "*.opus", "plugin"},
        {"Ogg audio (FLAC, Opus, Speex, Vorbis)", "*.oga", "plugin"},
        {"Speex", "*.spx", "plugin"},
        {"MPEG-1/2 Audio Layer II", "*.mp2;*.mpa", "plugin"},
        {"AIFF-C", "*.aifc", "plugin"},
        {"Sun / NeXT Audio", "*.au;*.snd", "plugin"},
        {"Core Audio Format", "*.caf", "plugin"},
        {"Sony Wave64", "*.w64", "plugin"},
        {"RF64", "*.rf64", "plugin"},
        {"WavPack", "*.wv", "plugin"},
        {"True Audio", "*.tta", "plugin"},
        {"Dolby Digital (AC-3, E-AC-3)", "*.ac3;*.eac3", "plugin"},
        {"DTS Coherent Acoustics", "*.dts", "plugin"},
        {"IRCAM sound file", "*.sf", "plugin"},
        {"NIST SPHERE", "*.sph", "plugin"},
    };
    const wxString text = GetSupportedFormatsText();
    const wxString filter = GetAudioFileWildcard();
    for (const audioFileFormat &row : added) {
        SCOPED_TRACE(row.description.utf8_string());
        const auto found = std::find_if(GetAudioFormats().begin(), GetAudioFormats().end(), [&](const audioFileFormat &f) {
            return f.description == row.description;
        });
        // Must stop the test when the row is absent, because the next lines dereference the
        // iterator.
        ASSERT_NE(found, GetAudioFormats().end());
        EXPECT_EQ(found->wildcards, row.wildcards);
        EXPECT_EQ(found->provider, row.provider);
        EXPECT_NE(text.find(row.description + " (" + row.wildcards + "; by plugin)\n"), wxString::npos);
        for (const wxString &pattern : wxSplit(row.wildcards, ';')) {
            // The semicolon is part of the search so that a longer pattern does not count for a
            // shorter one, as *.aiff would for *.aif.
            EXPECT_NE(filter.find(pattern + ";"), wxString::npos) << pattern;
            const wxString ext = pattern.AfterLast('.');
            EXPECT_TRUE(IsSupportedAudioFile("/music/song." + ext)) << ext;
            EXPECT_TRUE(IsSupportedAudioFile("/music/SONG." + ext.Upper())) << ext;
        }
    }
    EXPECT_EQ(GetAudioFormats().size(), builtIn.size() + added.size());
    // This does fix one place in the order: the MPEG-4 row has to be the first of the added ones.
    EXPECT_TRUE(filter.StartsWith("Audio files|*.wav;*.aiff;*.aif;*.ogg;*.mp3;*.m4a;"));
}
