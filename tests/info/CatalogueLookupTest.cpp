// The music-catalogue lookup and cover download against a loopback server over TLS.
#include "info/CatalogueLookup.h"

#include "InfoFixtures.h"
#include "RemoteFixtures.h"

#include <gtest/gtest.h>
#include <wx/image.h>

using namespace infotest;
using namespace testsupport;
using remotetest::CaptureLog;

namespace {

// The term comes last in the path, so a test gets the whole expected request path by appending the
// encoded term to this text.
const std::string kSearch = "/search?limit=1&version=1&media=music&term=";

// The authority and the server are made once for the whole suite, while the client is set up again
// before each test. Routes therefore stay in force until the next SetRoutes, and the server's
// request log grows from test to test, so tests look at its last entry or at how much it grew.
class CatalogueLookup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Registers the image handlers first; WriteJpeg then finds the JPEG handler in place and
        // does not add a second one.
        wxInitAllImageHandlers();
        // The authority must exist before the server, whose constructor takes the certificate and
        // key paths from it.
        authority = new TestAuthority;
        server = new CatalogueServer(authority);
        WriteJpeg(server->Path("cover.jpg"), 8, 6);
        // These are 26 bytes, the size CoverDownloads expects in the log for a body that arrives
        // whole but does not decode.
        WriteFile(server->Path("not.jpg"), "<html>not a picture</html>");
    }
    static void TearDownTestSuite()
    {
        // The server goes first, as it was started with files that belong to the authority.
        delete server;
        delete authority;
    }
    void SetUp() override
    {
        // These settings are shared by the whole process, so values left by an earlier test are
        // cleared here.
        audio::CatalogueTestSettings() = {};
        client.address = wxString::FromUTF8(server->Address());
        client.language = "de";
        // The certificate is self-signed, so the same file serves as the authority the client
        // trusts.
        client.caFile = wxString::FromUTF8(authority->cert());
        // The short timeout and pause keep the failing lookups quick; the defaults, checked at the
        // end of the file, are 5000 and 2000 ms.
        client.timeoutMs = 1000;
        client.retryPauseMs = 50;
    }
    std::string Cover(const std::string& name) const { return server->Address() + "/covers/" + name; }

    static TestAuthority* authority;
    static CatalogueServer* server;
    audio::CatalogueClient client;
};

// Both stay null until SetUpTestSuite runs, which comes before the first test of the suite.
TestAuthority* CatalogueLookup::authority = nullptr;
CatalogueServer* CatalogueLookup::server = nullptr;

} // namespace

// Artist and title are joined by a bare plus only when both have text. A plus inside a name is
// escaped, so artist "50%" and title "1+1" give 50%25+1%2b1, and the one plain plus left is the
// joiner. In the last check %2F is kept as a complete escape, while %zz is none and its percent
// sign becomes %25.
TEST(CatalogueQuery, TagTextIsEncodedIntoOneTermWithoutNewKeys)
{
    struct Case {
        const char* name;
        const char* artist;
        const char* title;
        const char* term;
    };
    // The names hold UTF-8 bytes: the two bytes C3 B3 must come out as %c3%b3. A \x escape in a
    // C++ literal swallows every hex digit after it, so a name whose next letter is a to f would
    // need the literal split there.
    const Case cases[] = {
        {"spaces", "Daft Punk", "One More Time", "Daft%20Punk+One%20More%20Time"},
        {"non-ASCII from UTF-8, lower-case hex", "Sigur R\xc3\xb3s", "Hopp\xc3\xadpolla", "Sigur%20R%c3%b3s+Hopp%c3%adpolla"},
        {"ampersand inside a name", "Simon & Garfunkel", "Mrs. Robinson", "Simon%20%26%20Garfunkel+Mrs.%20Robinson"},
        {"both empty", "", "", ""},
        {"title only", "", "Title", "Title"},
        {"artist only", "Artist", "", "Artist"},
        {"query delimiters", "A=B", "C#D", "A%3dB+C%23D"},
        {"plus and percent", "50%", "1+1", "50%25+1%2b1"},
        {"marks a query allows", "AC/DC", "It's (live)!", "AC/DC+It's%20(live)!"},
    };
    for (const Case& c : cases) {
        const wxString path = audio::CatalogueRequestPath(
            audio::CatalogueSearchTerm(wxString::FromUTF8(c.artist), wxString::FromUTF8(c.title)));
        EXPECT_EQ(std::string(path.utf8_str()), kSearch + c.term) << c.name;
    }
    // An escape already in the text stays as it is.
    EXPECT_EQ(audio::EncodeUriQuery("/a%2Fb%zz"), "/a%2Fb%25zz");
}

TEST_F(CatalogueLookup, RequestLineAndHeaders)
{
    // An empty result gives the lookup no cover to fetch, so the last request in the log is the
    // search itself.
    server->SetRoutes({Reply("term=Daft", 200, "{\"resultCount\":0,\"results\":[]}")});
    trackMetaData data;
    data.artist = "Daft Punk";
    data.title = wxString::FromUTF8("Caf\xc3\xa9");
    CaptureLog log;
    audio::UpdateMetaDataFromItunes(data, client);
    const auto requests = server->Requests();
    // Stops the test here, because back() on an empty list is undefined.
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    // The title's é is sent as %c3%a9, the two UTF-8 bytes in lower-case hex.
    EXPECT_EQ(request[0], "GET " + kSearch + "Daft%20Punk+Caf%c3%a9 HTTP/1.0");
    EXPECT_EQ(Header(request, "Content-type"), "text/html; charset=utf-8");
    // This is the language set on the client in SetUp.
    EXPECT_EQ(Header(request, "Accept-Language"), "de");
    EXPECT_EQ(Header(request, "Host"), "127.0.0.1:" + std::to_string(server->port));
    EXPECT_EQ(log.LinesWith("audio::UpdateMetaDataFromItunes").size(), 1u) << log.All();
}

// Each case sends a record through one lookup and compares every text field afterwards. Empty
// album, link and artwork fields take the values of the hit and filled ones stay. A key the hit
// lacks arrives as the text "null", which for the artwork then leads to a failed download.
TEST_F(CatalogueLookup, RepliesFillOnlyEmptyFields)
{
    const std::string cover = Cover("cover.jpg");
    const std::string hitFields = "\"itemLinkUrl\":\"https://a1.example/t/1\",\"itemParentName\":\"Discovery\","
                                  "\"artworkUrl100\":\"" + cover + "\"";
    struct Case {
        const char* name;
        Route route;
        trackMetaData before;
        trackMetaData expected;
        bool coverExpected;
        // Text that must appear in exactly one log line; an empty string means that no line may
        // report a problem.
        const char* logged;
    };
    // The artist doubles as the key of the case. With the fixed title, artist "hit" gives the term
    // hit+Song, which contains the "term=hit+" of its own route and of no other.
    auto record = [](const char* artist, const char* album, const char* link, const std::string& art) {
        trackMetaData d;
        d.artist = artist;
        d.title = "Song";
        d.album = album;
        d.link = link;
        d.artworkUrl = wxString::FromUTF8(art);
        return d;
    };
    // In the filled case the record already names the cover, so the picture is still fetched
    // although no text changes. A 500 reply leaves the record as it was, while the body of a 301
    // is read like a normal reply. The prices case puts decimal numbers next to addresses full of
    // dots and colons, and both must get through the parser.
    const Case cases[] = {
        {"a hit", Reply("term=hit+", 200, SongReply("song", hitFields)), record("hit", "", "", ""),
         record("hit", "Discovery", "https://a1.example/t/1", cover), true, ""},
        {"no result", Reply("term=none+", 200, "{\"resultCount\":0,\"results\":[]}"), record("none", "", "", ""),
         record("none", "", "", ""), false, "No results found at iTunes for query."},
        {"a music video", Reply("term=video+", 200, SongReply("music-video", hitFields)), record("video", "", "", ""),
         record("video", "", "", ""), false, "No results found at iTunes for query."},
        {"no album key", Reply("term=noalbum+", 200, SongReply("song", "\"itemLinkUrl\":\"L\"")),
         record("noalbum", "", "", ""), record("noalbum", "null", "L", "null"), false, "Unable to download image"},
        {"malformed", Reply("term=broken+", 200, "{\"resultCount\":1,\"results\":[{\"kind\":\"song\""),
         record("broken", "", "", ""), record("broken", "", "", ""), false, "Received data not usable"},
        {"prices and dotted addresses", Reply("term=prices+", 200, SongReply("song", hitFields + ",\"trackPrice\":1.29,"
                                                                                       "\"collectionPrice\":9.99")),
         record("prices", "", "", ""), record("prices", "Discovery", "https://a1.example/t/1", cover), true, ""},
        {"filled fields kept", Reply("term=filled+", 200, SongReply("song", hitFields)),
         record("filled", "Mine", "my-link", cover), record("filled", "Mine", "my-link", cover), true, ""},
        {"server error", Reply("term=fails+", 500, "oops"), record("fails", "", "", ""), record("fails", "", "", ""),
         false, "Unable to connect to itunes"},
        {"redirect body parsed", Reply("term=moved+", 301, SongReply("song", "\"itemParentName\":\"Moved\"")),
         record("moved", "", "", ""), record("moved", "Moved", "null", "null"), false, "Unable to download image"},
    };
    // SetRoutes replaces the whole list, so the routes of all cases and the shared cover are
    // installed in one go.
    std::vector<Route> routes;
    for (const Case& c : cases)
        routes.push_back(c.route);
    routes.push_back(FileReply("/covers/cover.jpg", server->Path("cover.jpg")));
    server->SetRoutes(routes);

    for (const Case& c : cases) {
        // A new capture for each case keeps the line counts below to a single lookup.
        CaptureLog log;
        // The lookup changes the record it is given, so it works on a copy and the table stays
        // intact.
        trackMetaData data = c.before;
        const trackMetaData result = audio::UpdateMetaDataFromItunes(data, client);
        // The result is delivered twice, in the argument and as the return value, and both must
        // agree with the expected record.
        for (const trackMetaData* d : std::vector<const trackMetaData*>{&data, &result}) {
            EXPECT_EQ(d->artist, c.expected.artist) << c.name;
            EXPECT_EQ(d->title, c.expected.title) << c.name;
            EXPECT_EQ(d->album, c.expected.album) << c.name;
            EXPECT_EQ(d->link, c.expected.link) << c.name;
            EXPECT_EQ(d->artworkUrl, c.expected.artworkUrl) << c.name;
            EXPECT_EQ(d->cover.IsOk(), c.coverExpected) << c.name << "\n" << log.All();
        }
        if (c.coverExpected) {
            // 8 x 6 is the size SetUpTestSuite wrote, so the served picture itself was decoded.
            EXPECT_EQ(result.cover.GetSize(), wxSize(8, 6)) << c.name;
        }
        if (*c.logged) {
            EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.name << "\n" << log.All();
        } else {
            // "Unable" covers the failed connection as well as the failed download.
            EXPECT_TRUE(log.LinesWith("Unable").empty() && log.LinesWith("not usable").empty() &&
                        log.LinesWith("No results").empty())
                << c.name << "\n" << log.All();
        }
    }
}

// Separates a failed transfer from a body that arrives but is no picture. The first logs "Unable
// to download image", the second only its size, and both return an invalid image.
TEST_F(CatalogueLookup, CoverDownloads)
{
    // The second route serves the same picture without announcing its length, so the log can only
    // say "unknown". No route exists for missing.jpg, which makes it the not-found case.
    server->SetRoutes({FileReply("/covers/cover.jpg", server->Path("cover.jpg")),
                       FileReply("/covers/unsized.jpg", server->Path("cover.jpg"), false),
                       FileReply("/covers/not.jpg", server->Path("not.jpg"))});
    const auto size = std::to_string(ReadFile(server->Path("cover.jpg")).size());
    struct Case {
        const char* name;
        std::string url;
        bool valid;
        std::string logged;
    };
    const Case cases[] = {
        {"JPEG over https on its own port", Cover("cover.jpg"), true, "Image size: " + size},
        {"no announced length", Cover("unsized.jpg"), true, "Image size: unknown"},
        {"not a JPEG", Cover("not.jpg"), false, "Image size: 26"},
        {"not found", Cover("missing.jpg"), false, "Unable to download image"},
        {"a file address", "file:///etc/hostname", false, "Unable to download image"},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        const wxImage image = audio::DownloadImage(wxString::FromUTF8(c.url), client);
        EXPECT_EQ(image.IsOk(), c.valid) << c.name;
        // The address follows the function name without a space in the log line.
        EXPECT_EQ(log.LinesWith("audio::DownloadImage" + c.url).size(), 1u) << c.name << "\n" << log.All();
        EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.name << "\n" << log.All();
        // rfind with position 0 matches only at the start, so this picks the invalid cases whose
        // body did arrive; none of them may be logged as a failed download.
        if (!c.valid && c.logged.rfind("Image size", 0) == 0) {
            EXPECT_TRUE(log.LinesWith("Unable").empty()) << log.All();
        }
    }
}

// The picture with its frame header claiming another size; the scan data stays as it was.
std::string WithFrameSize(std::string jpeg, int width, int height)
{
    // FF C0 starts a baseline frame header: two marker bytes, two length bytes and one precision
    // byte, then height and width with the high byte first. Height is therefore at offset 5 and
    // width at 7; 16000 is 0x3E80 and is stored as 3E 80.
    const size_t frame = jpeg.find("\xFF\xC0");
    EXPECT_NE(frame, std::string::npos);
    jpeg[frame + 5] = char(height >> 8);
    jpeg[frame + 6] = char(height & 0xFF);
    jpeg[frame + 7] = char(width >> 8);
    jpeg[frame + 8] = char(width & 0xFF);
    return jpeg;
}

// Checks the size reader on raw bytes, without decoding. Apart from the missing start marker and
// the empty input, the failing cases are cut or broken between the start marker and the size
// fields.
TEST_F(CatalogueLookup, JpegSizeIsReadFromTheFrameHeader)
{
    const std::string jpeg = ReadFile(server->Path("cover.jpg"));
    struct Case {
        const char* name;
        std::string bytes;
        bool found;
        int width;
        int height;
    };
    // The fill case puts one more FF before the first marker code. The cut keeps only the marker
    // and length of the frame header, so no size is left to read. In the scan and zero-length
    // cases an intact header still follows, yet the reader must give up before it; a segment
    // length counts its own two bytes, so zero is invalid. The explicit length of 6 keeps the zero
    // bytes in those strings.
    const Case cases[] = {
        {"a picture", jpeg, true, 8, 6},
        {"a huge header", WithFrameSize(jpeg, 16000, 16000), true, 16000, 16000},
        {"fill bytes before a marker", std::string("\xFF\xD8\xFF\xFF") + jpeg.substr(3), true, 8, 6},
        {"cut before the frame header", jpeg.substr(0, jpeg.find("\xFF\xC0") + 4), false, 0, 0},
        {"scan data before any frame header", std::string("\xFF\xD8\xFF\xDA\x00\x08", 6) + jpeg, false, 0, 0},
        {"a zero segment length", std::string("\xFF\xD8\xFF\xE0\x00\x00", 6) + jpeg.substr(2), false, 0, 0},
        {"no start marker", "<html>not a picture</html>", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        int width = 0, height = 0;
        EXPECT_EQ(audio::JpegDimensions(c.bytes, width, height), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
        }
    }
}

// Replies and pictures beyond their limits are dropped with a log line, before they fill the memory.
TEST_F(CatalogueLookup, OversizedRepliesAndCoversAreDropped)
{
    // The file stays small, but its header claims 256 million pixels, about 768 MB at three bytes
    // each. It passes the byte limit and must be stopped by its dimensions.
    WriteFile(server->Path("huge.jpg"), WithFrameSize(ReadFile(server->Path("cover.jpg")), 16000, 16000));
    // One byte over the limit, the smallest size that must be refused.
    WriteFile(server->Path("big.jpg"), std::string(audio::kMaxCoverBytes + 1, 'x'));
    // The padding alone is as long as the limit, so with the JSON in front of it the reply is too
    // long. Trailing spaces are valid JSON, which leaves the length as the only reason to drop it.
    const std::string padding(audio::kMaxCatalogueReplyBytes, ' ');
    server->SetRoutes({EndlessReply("term=endless", "{\"resultCount\":1,\"results\":[        "),
                       Reply("term=long", 200, SongReply("song", "\"itemParentName\":\"A\"") + padding),
                       Reply("term=fits", 200, SongReply("song", "\"itemParentName\":\"Fits\"," +
                                                                     std::string(1000, ' ') + "\"x\":1")),
                       EndlessReply("/covers/endless.jpg", std::string(4096, 'x')),
                       FileReply("/covers/big.jpg", server->Path("big.jpg")),
                       FileReply("/covers/huge.jpg", server->Path("huge.jpg")),
                       FileReply("/covers/cover.jpg", server->Path("cover.jpg"))});

    struct LookupCase {
        const char* name;
        const char* artist;
        const char* album;
        const char* logged;
    };
    // The table below keeps pointers into this string, so it must outlive the loop.
    const std::string tooLong = "the reply is larger than " + std::to_string(audio::kMaxCatalogueReplyBytes) + " bytes";
    const LookupCase lookups[] = {
        {"an endless reply", "endless", "", tooLong.c_str()},
        {"an announced length beyond the limit", "long", "", tooLong.c_str()},
        {"a reply within the limit", "fits", "Fits", nullptr},
    };
    for (const LookupCase& c : lookups) {
        CaptureLog log;
        trackMetaData data;
        data.artist = c.artist;
        data.title = "T";
        const trackMetaData result = audio::UpdateMetaDataFromItunes(data, client);
        EXPECT_EQ(result.album, c.album) << c.name;
        if (c.logged) {
            EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.name << "\n" << log.All();
            EXPECT_TRUE(log.LinesWith("Unable").empty()) << c.name << "\n" << log.All();
        } else {
            // Only "dropped" is looked for here, because this hit names no artwork and the cover
            // download that follows may log its own failure.
            EXPECT_TRUE(log.LinesWith("dropped").empty()) << c.name << "\n" << log.All();
        }
    }

    struct CoverCase {
        const char* name;
        std::string url;
        bool valid;
        std::string logged;
    };
    const std::string bigPicture = "the picture is larger than " + std::to_string(audio::kMaxCoverBytes) + " bytes";
    // The pixel message is matched up to "more than", which leaves the limit itself out of the
    // test.
    const CoverCase covers[] = {
        {"an endless picture", Cover("endless.jpg"), false, bigPicture},
        {"an announced length beyond the limit", Cover("big.jpg"), false, bigPicture},
        {"a header naming too many pixels", Cover("huge.jpg"), false, "the picture has 16000 x 16000 pixels, more than"},
        {"a picture within the limits", Cover("cover.jpg"), true, "Image size: "},
    };
    for (const CoverCase& c : covers) {
        CaptureLog log;
        const wxImage image = audio::DownloadImage(wxString::FromUTF8(c.url), client);
        EXPECT_EQ(image.IsOk(), c.valid) << c.name;
        EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.name << "\n" << log.All();
        // A picture dropped for its size has its own message and must not also be logged as a
        // failed download.
        EXPECT_TRUE(log.LinesWith("Unable").empty()) << c.name << "\n" << log.All();
    }
}

// In each failure the album and link stay empty and one line is logged. The two messages differ
// only in the final full stop: the refused port gives the one with it, the silent server and the
// failed certificate check the one without.
TEST_F(CatalogueLookup, UnreachableOrSilentServiceLeavesTheRecord)
{
    server->SetRoutes({SilentReply("term=silent")});
    struct Case {
        const char* name;
        std::string address;
        wxString caFile;
        const char* logged;
        size_t requestsAdded;
    };
    // The silent server does receive a request, and exactly one, so a timeout is not followed by
    // another try. The key file holds no certificate to trust, so the TLS handshake fails before
    // any request is sent and the count stays at 0.
    const Case cases[] = {
        {"refused port", "https://127.0.0.1:" + std::to_string(FreeTcpPort()), client.caFile,
         "Unable to connect to itunes.", 0},
        {"silent server", server->Address(), client.caFile, "Unable to connect to itunes", 1},
        {"untrusted certificate", server->Address(), wxString::FromUTF8(authority->key()),
         "Unable to connect to itunes", 0},
    };
    for (const Case& c : cases) {
        // Each case changes its own copy, so an address or certificate file does not carry over to
        // the next one.
        audio::CatalogueClient probe = client;
        probe.address = wxString::FromUTF8(c.address);
        probe.caFile = c.caFile;
        // The log still holds the requests of earlier tests, so only the growth is compared.
        const size_t before = server->Requests().size();
        CaptureLog log;
        trackMetaData data;
        data.artist = "silent";
        data.title = "T";
        const trackMetaData result = audio::UpdateMetaDataFromItunes(data, probe);
        EXPECT_EQ(result.album, "") << c.name;
        EXPECT_EQ(result.link, "") << c.name;
        EXPECT_EQ(log.LinesWith(c.logged).size(), 1u) << c.name << "\n" << log.All();
        // The message without the full stop is also part of the one with it, so the count above
        // would accept either. This check rules out the longer one.
        if (std::string(c.logged).back() != '.') {
            EXPECT_TRUE(log.LinesWith("Unable to connect to itunes.").empty()) << c.name << "\n" << log.All();
        }
        EXPECT_EQ(server->Requests().size() - before, c.requestsAdded) << c.name;
    }
}

// Runs without the fixture and only reads the defaults, so it sends no lookup. The address is the
// default as long as no other test leaves its own in the configuration.
TEST(CatalogueSettings, AddressComesFromTheConfigurationWithThePublicDefault)
{
    EXPECT_EQ(audio::DefaultCatalogueClient().address, "https://itunes.apple.com");
    EXPECT_EQ(audio::DefaultCatalogueClient().timeoutMs, 5000);
    EXPECT_EQ(audio::DefaultCatalogueClient().retryPauseMs, 2000);
}
