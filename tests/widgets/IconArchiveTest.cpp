// The icon archive built from res/icons.map, and the art ids the program's code asks for.
#include "window/ArtProvider.h"
#include "GuiTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/dir.h>
#include <wx/filesys.h>
#include <wx/image.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Checks the built icon archive, the art providers and the art ids in the source text against the
// list in the icon map. ReadIconMap supplies the expected ids and sizes. LoadEntry reads a picture
// straight from the archive, while wxArtProvider::GetBitmap goes through the providers the fixture
// installs, so the tests can tell an archive entry from a fallback picture. The colour and outline
// tests work on decoded pixels, and the last test needs no provider because it only searches text.
struct MapEntry {
    std::string tango;
    int size = 0;
    std::string variant;
};

// Parses one entry per line, skipping empty lines and those starting with '#'. An id listed twice
// keeps its last entry, and a file that cannot be opened gives an empty map.
std::map<std::string, MapEntry> ReadIconMap()
{
    std::map<std::string, MapEntry> entries;
    std::ifstream in(std::string(QUENBAR_SOURCE_DIR) + "/res/icons.map");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string id;
        MapEntry entry;
        // Fields are split at white space, so none of them may contain a blank. A line without a
        // variant leaves that string empty.
        fields >> id >> entry.tango >> entry.size >> entry.variant;
        entries[id] = entry;
    }
    return entries;
}

// "#zip:" is wxFileSystem's notation for an entry inside an archive; it opens only when an archive
// handler is registered.
const wxString kPrefix = wxString(QUENBAR_RUNTIME_DIR) + "/res/std.art#zip:";

// Goes past the art providers. A missing entry gives a null file and so an image that is not Ok,
// which callers test for. OpenFile hands over ownership, hence the unique_ptr.
wxImage LoadEntry(const wxString& id)
{
    wxFileSystem fileSystem;
    std::unique_ptr<wxFSFile> file(fileSystem.OpenFile(kPrefix + id + ".png", wxFS_READ));
    wxImage image;
    if (file && file->GetStream())
        image.LoadFile(*file->GetStream(), wxBITMAP_TYPE_PNG);
    return image;
}

// Average colour of the opaque pixels.
void AverageColour(const wxImage& image, double& red, double& green, double& blue, bool& grey)
{
    // These values stand when no pixel is opaque enough to count: black, and grey.
    red = green = blue = 0;
    grey = true;
    int count = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            // HasAlpha has to come first, as GetAlpha may only be asked of an image with an alpha
            // channel. Pixels less than about half opaque are left out, so faint edges do not
            // shift the average.
            if (image.HasAlpha() && image.GetAlpha(x, y) < 128)
                continue;
            const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
            red += r;
            green += g;
            blue += b;
            // Allows small rounding differences: (100,102,101) is still grey, (100,103,103) is
            // not. One coloured pixel settles it for the whole image.
            if (std::abs(r - g) > 2 || std::abs(g - b) > 2)
                grey = false;
            ++count;
        }
    // Guards the division when every pixel was skipped.
    if (count) {
        red /= count;
        green /= count;
        blue /= count;
    }
}

// The art providers as start-up installs them, on the built archive; removed again afterwards.
class IconProviders : public ::testing::Test {
protected:
    // Push puts the first provider ahead of the toolkit's own and PushBack puts the other behind
    // them, so it is asked only when the rest have no picture.
    void SetUp() override
    {
        m_first = new QuenbarArtprovider(kPrefix);
        m_last = new QuenbarArtproviderNotFound;
        wxArtProvider::Push(m_first);
        wxArtProvider::PushBack(m_last);
    }
    void TearDown() override
    {
        // Delete takes the provider out of the chain and frees it, so the pointers must not be
        // deleted again.
        wxArtProvider::Delete(m_first);
        wxArtProvider::Delete(m_last);
    }

private:
    wxArtProvider* m_first = nullptr;
    wxArtProvider* m_last = nullptr;
};

} // namespace

TEST_F(IconProviders, EveryIdOfTheMapLoadsAtItsSize)
{
    const auto entries = ReadIconMap();
    // Without a minimum an unreadable map would skip the loop and the test would pass with nothing
    // checked.
    ASSERT_GE(entries.size(), 24u);
    for (const auto& [id, entry] : entries) {
        SCOPED_TRACE(id);
        const wxImage image = LoadEntry(id);
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), wxSize(entry.size, entry.size));
        // The same id once more, now through the provider chain, which must not change the size.
        const wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER);
        ASSERT_TRUE(bitmap.IsOk());
        EXPECT_EQ(bitmap.GetSize(), wxSize(entry.size, entry.size));
    }
}

TEST_F(IconProviders, VariantsAreGreyAndRed)
{
    double r, g, b;
    bool grey;
    AverageColour(LoadEntry("record_16"), r, g, b, grey);
    EXPECT_TRUE(grey);
    AverageColour(LoadEntry("record_active_16"), r, g, b, grey);
    EXPECT_FALSE(grey);
    AverageColour(LoadEntry("play_red"), r, g, b, grey);
    // Red has to lead clearly: averages of 180, 100 and 90 pass, since 180 is above 150 and 135.
    // The plain start icon below must stay under that ratio against green.
    EXPECT_GT(r, 1.5 * g);
    EXPECT_GT(r, 1.5 * b);
    AverageColour(LoadEntry("media-playback-start-8"), r, g, b, grey);
    EXPECT_LT(r, 1.5 * g);
}

// The smallest icons still show a dark outline on a light toolbar, not a faint blur.
TEST_F(IconProviders, SmallIconsKeepTheirOutline)
{
    for (const char* id : {"media-playback-start-8", "media-playback-stop-8", "media-playback-pause-8"}) {
        SCOPED_TRACE(id);
        const wxImage image = LoadEntry(id);
        ASSERT_TRUE(image.IsOk());
        // Shown on a light toolbar (grey 240).
        int darkest = 255;
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x) {
                const double alpha = image.HasAlpha() ? image.GetAlpha(x, y) / 255.0 : 1.0;
                const double grey = (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y)) / 3.0;
                // Blends the pixel over the toolbar. Black at alpha 128 gives 240 * 0.498, cut to
                // 119, which just passes the limit of 120; at alpha 127 it gives 120 and fails. A
                // fully transparent pixel stays at 240.
                darkest = std::min(darkest, static_cast<int>(grey * alpha + 240 * (1 - alpha)));
            }
        EXPECT_LT(darkest, 120);
    }
}

TEST_F(IconProviders, UnknownIdGivesTheMissingImage)
{
    const wxBitmap unknown = wxArtProvider::GetBitmap("no-such-icon", wxART_OTHER);
    const wxBitmap missing = wxArtProvider::GetBitmap(wxART_MISSING_IMAGE, wxART_OTHER);
    ASSERT_TRUE(unknown.IsOk());
    ASSERT_TRUE(missing.IsOk());
    const wxImage a = unknown.ConvertToImage(), b = missing.ConvertToImage();
    ASSERT_EQ(a.GetSize(), b.GetSize());
    // Compares the colour bytes, three per pixel, without alpha. The sizes must be equal first, or
    // memcmp could read past the smaller buffer.
    EXPECT_EQ(0, memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3));
    // The archive itself has no entry for the toolkit's own picture.
    EXPECT_FALSE(LoadEntry(wxART_MISSING_IMAGE).IsOk());
}

TEST(IconIds, EveryLiteralIdInTheSourcesIsInTheMap)
{
    const auto entries = ReadIconMap();
    wxArrayString files;
    wxDir::GetAllFiles(wxString(QUENBAR_SOURCE_DIR) + "/src", &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS);
    // Matches calls whose first argument is a literal, bare or inside wxString(...), and captures
    // the text between the quotes. White space may include line breaks. Calls that pass a variable
    // are not seen.
    const std::regex call(
        R"(wxArtProvider::Get(?:Bitmap|Icon|BitmapBundle|Image)\s*\(\s*(?:wxString\s*\(\s*)?"([^"]*)\")");
    // Collected so that the end of the test can prove the pattern matched something; with no match
    // the loop alone would pass.
    std::set<std::string> found;
    for (const wxString& file : files) {
        if (!file.EndsWith(".cpp") && !file.EndsWith(".h"))
            continue;
        const std::string text = testsupport::ReadFile(file.ToStdString());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
            const std::string id = (*it)[1];
            found.insert(id);
            EXPECT_TRUE(entries.count(id)) << "art id \"" << id << "\" of " << file << " is not in res/icons.map";
        }
    }
    // The scan sees the ids the core asks for.
    EXPECT_TRUE(found.count("aaaa"));
    EXPECT_TRUE(found.count("audio-card-2_128"));
}
