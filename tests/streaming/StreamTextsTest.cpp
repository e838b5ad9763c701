// The streaming modules' texts: addresses, option lines, messages, statistics, titles and documents.
#include "tracks/TrackMetaData.h"
#include "streaming/StreamTexts.h"

#include "bassenc.h"

#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

// Decodes expected text as UTF-8 whatever the locale, which a plain char pointer conversion does
// not promise. Bytes that are no valid UTF-8 come back as an empty string.
wxString U(const char* text)
{
    return wxString::FromUTF8(text);
}

// The type decides the shape of the address. icecast2 joins the mount with one "/", shoutcast2
// with a comma, and both fall back to "stream" when the mount is empty. Any other type drops the
// mount, so "shoutcast" with mount "ignored" gives just "host:8000".
TEST(StreamTexts, CastAddressByServerType)
{
    struct Case {
        const char *type, *mount, *expect;
    } cases[] = {
        {"icecast2", "", "host:8000/stream"},
        {"icecast2", "live", "host:8000/live"},
        {"icecast2", "/live", "host:8000/live"}, // a mount with its own "/" does not double it
        {"shoutcast2", "", "host:8000,stream"},
        {"shoutcast2", "7", "host:8000,7"},
        {"shoutcast", "ignored", "host:8000"},
        {"anything else", "ignored", "host:8000"},
    };
    for (const Case& c : cases) {
        streamSettings s;
        s.type = c.type;
        s.server = "host";
        s.port = "8000";
        s.mount = c.mount;
        // The type and mount are printed on failure because the rows share one expectation line.
        EXPECT_EQ(CastAddress(s), c.expect) << c.type << " " << c.mount;
    }
}

// The bitrate is passed as text and the rate as a number, so only the bitrate can carry something
// like "fast" into the line.
TEST(StreamTexts, EncoderOptionLine)
{
    EXPECT_EQ(EncoderOptions("128", 44100), "-b 128 --resample 44100");
    EXPECT_EQ(EncoderOptions("192", 96000), "-b 192 --resample 96000");
    // A rate that is no number still goes in as it is; the encoder refuses it.
    EXPECT_EQ(EncoderOptions("fast", 48000), "-b fast --resample 48000");
}

// The two functions differ in two ways. The starter's text ends in the numeric code, also for
// codes it does not know, as in "3" and "-1". The reconnect text has no code and tells fewer cases
// apart: out of memory, a bad handle, a timeout and a busy port all fall to the unknown error
// there.
TEST(StreamTexts, ErrorTextsOfStarterAndReconnect)
{
    struct Case {
        int code;
        const char *starter, *reconnect;
    } cases[] = {
        {BASS_ERROR_MEM, "There is insufficient memory. 1", "An unknown error occured."},
        {BASS_ERROR_FILEOPEN, "Could not connect to the server. 2", "Could not connect to the server."},
        {BASS_ERROR_HANDLE, "Encode handle not valid. 5", "An unknown error occured."},
        {BASS_ERROR_ALREADY, "There is already a cast set on the channel. 14",
         "There is already a cast set on the channel."},
        {BASS_ERROR_ILLPARAM, "Server address or port not correctly set. 20",
         "Server address or port not correctly set."},
        {BASS_ERROR_TIMEOUT, "Server connection timed out. 40", "An unknown error occured."},
        {BASS_ERROR_BUSY, "The selected port is in use. 46", "An unknown error occured."},
        {BASS_ERROR_CAST_DENIED, "The provided password is not valid. 2100", "The provided password is not valid."},
        {3, "An unknown error occured. 3", "An unknown error occured."},
        {-1, "An unknown error occured. -1", "An unknown error occured."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartErrorText(c.code), c.starter);
        EXPECT_EQ(ReconnectErrorText(c.code), c.reconnect);
    }
}

// Each text is the common prefix "Error with encoder " followed by a sentence picked by the code.
// The comparison is exact, so punctuation and line ends count.
TEST(StreamTexts, EncoderNotificationTexts)
{
    EXPECT_EQ(EncoderNotifyText(1), "Error with encoder The encoder died.");
    EXPECT_EQ(EncoderNotifyText(2), "Error with encoder Cast server connection died.");
    EXPECT_EQ(EncoderNotifyText(0x10001),
              "Error with encoder The queue length has reached its limit (or out of memory) and data has been dropped.");
    EXPECT_EQ(EncoderNotifyText(0x10002), "Error with encoder The encoder has been freed.");
    // The fallback for an unlisted code is the one text here that ends in a line break.
    EXPECT_EQ(EncoderNotifyText(99), "Error with encoder Unknown error.\n");
}

// The icecast count is looked up inside the source element, at any position among its children,
// while a counter directly under the root does not count. Element names match by exact case in
// both formats. Anything that yields no count, including text that does not parse, gives an empty
// string and not "0".
TEST(StreamTexts, ListenerCountFromStatistics)
{
    struct Case {
        const char* name;
        const char* xml;
        bool icecast;
        const char* expect;
    } cases[] = {
        {"icecast mount", "<icestats><source mount=\"/s\"><listeners>4</listeners></source></icestats>", true, "4"},
        {"icecast listeners third", "<icestats><source mount=\"/s\"><a>1</a><b/><listeners>12</listeners></source></icestats>",
         true, "12"},
        {"icecast other case", "<icestats><source><Listeners>3</Listeners></source></icestats>", true, ""},
        {"icecast counter of the root only", "<icestats><listeners>9</listeners></icestats>", true, ""},
        {"shoutcast", "<?xml version=\"1.0\"?><SHOUTCASTSERVER><CURRENTLISTENERS>7</CURRENTLISTENERS></SHOUTCASTSERVER>",
         false, "7"},
        {"shoutcast lower case", "<SHOUTCASTSERVER><currentlisteners>7</currentlisteners></SHOUTCASTSERVER>", false, ""},
        {"not a document", "<html><body>401", false, ""},
        {"empty", "", true, ""},
    };
    // The row's name labels a failure, since the XML itself would be hard to tell apart.
    for (const Case& c : cases)
        EXPECT_EQ(ListenerCount(c.xml, c.icecast), c.expect) << c.name;
}

// The listener count is inserted as text without a check, so an empty count still leaves the
// "Listeners: " label with its trailing space. With the first argument false the whole line is
// left out.
TEST(StreamTexts, WatcherStatusTexts)
{
    EXPECT_EQ(StatusNotConnected(), "Service is running\nbut currently not connected.\nTrying to reconnect.");
    EXPECT_EQ(StatusConnected(true, "3"), "Service is running\nand currently connected.\nListeners: 3");
    EXPECT_EQ(StatusConnected(true, ""), "Service is running\nand currently connected.\nListeners: ");
    EXPECT_EQ(StatusConnected(false, ""), "Service is running\nand currently connected.");
    EXPECT_EQ(StatusLocal("box.example", "8000", 0), "Local server running at http://box.example:8000 with 0 clients connected");
}

// The separator appears only when both parts are there, so a missing artist or title leaves no
// stray " - ".
TEST(StreamTexts, TitleJoinsArtistAndTitle)
{
    EXPECT_EQ(JoinTitle("A", "T"), "A - T");
    EXPECT_EQ(JoinTitle("A", ""), "A");
    EXPECT_EQ(JoinTitle("", "T"), "T");
    EXPECT_EQ(JoinTitle("", ""), "");
}

// The order matters: if "&" were replaced last, "<" would first become "&lt;" and then "&amp;lt;".
// Text that is already escaped gets escaped again, so "&amp;" turns into "&amp;amp;".
TEST(StreamTexts, EscapeXmlReplacesTheFiveCharactersAmpersandFirst)
{
    EXPECT_EQ(EscapeXml("a & b < c > d \" e ' f"), "a &amp; b &lt; c &gt; d &quot; e &apos; f");
    EXPECT_EQ(EscapeXml("&amp;"), "&amp;amp;");
    EXPECT_EQ(EscapeXml("plain"), "plain");
}

TEST(StreamTexts, MetaDataDocumentBytes)
{
    // The album stays unset to show that its element is still written, empty. The link is set to
    // show that it is not used: WORS takes the address from the stream settings.
    trackMetaData data;
    data.title = U("Tïtle & <co>");
    data.artist = "Artist";
    data.link = "http://ignored";
    streamSettings s;
    s.name = "Station's";
    s.url = "http://127.0.0.1/";
    // The document is compared byte for byte, with "ï" as the two bytes c3 af. The hex escape \xaf
    // ends at the "t" because that is no hex digit.
    const std::string expect = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>T\xc3\xaftle &amp; &lt;co&gt;</TIT2>"
                               "<TPE1>Artist</TPE1><TALB></TALB><TENC>Quenbar 1.2.3</TENC><TRSN>Station&apos;s</TRSN>"
                               "<WORS>http://127.0.0.1/</WORS></metadata>";
    EXPECT_EQ(MetaDataDocument(data, s, "Quenbar 1.2.3"), expect);
    // The text before the title is 39 bytes of declaration, 10 of "<metadata>" and 6 of "<TIT2>",
    // so the title starts at offset 55.
    EXPECT_EQ(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><metadata><TIT2>").size(), 55u);
}

// The title runs from the first quote to the next one, which is why an apostrophe ends it early:
// "Don't Stop" gives "Don". Without a closing quote the rest is taken, and without an opening one
// the title is empty. Bytes that are not UTF-8 also give an empty title.
TEST(StreamTexts, IcyTitleCut)
{
    struct Case {
        const char *meta, *expect;
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='Don't Stop';", "Don"},
        {"StreamTitle='';", ""},
        {"StreamTitle=", ""},
        {"StreamTitle='No end", "No end"},
        {"StreamTitle='\xc3\x84rger';", "\xc3\x84rger"},
        {"StreamTitle='\xff\xfe';", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IcyTitle(c.meta), U(c.expect)) << c.meta;
    // A null pointer counts as no metadata and is not dereferenced.
    EXPECT_EQ(IcyTitle(nullptr), "");
}

// The rate is turned from Hz into kHz with one decimal, so 44100 reads "44.1", and the bitrate has
// two decimals. A bitrate of 0 is still printed.
TEST(StreamTexts, RateLine)
{
    EXPECT_EQ(RateLine(44100, 128), "44.1 kHz, 128.00 kb/s");
    EXPECT_EQ(RateLine(48000, 0), "48.0 kHz, 0.00 kb/s");
}

} // namespace
