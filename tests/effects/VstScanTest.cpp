// The VST scan of a folder of test plug-ins: statuses, blacklist, probes that crash or hang, the
// chooser list and the "updated" notices.
#include "audio/AudioHelpers.h"
#include "AudioTestEnvironment.h"
#include "app/QuenbarApp.h"
#include "TestSupport.h"
#include "effects/PluginCatalogue.h"
#include "effects/VstScan.h"

#include <gtest/gtest.h>
#include <wx/config.h>
#include <wx/frame.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Fixture(const char *variant)
{
    return std::string(QUENBAR_VST_FIXTURES) + "/fixture_" + variant + ".so";
}

// Each test starts with a fresh folder tree of eight .so files and one text file. A scan fills the
// app's list at once, while the probes' results arrive later as events, which the app's handlers
// bound in SetUp put into the list.
class VstScan : public ::testing::Test {
protected:
    PellwickWXApp &app = wxGetApp();

    void SetUp() override
    {
        SetVstProbeProgram(QUENBAR_VST_PROBE);
        // A probe of a loaded machine (or a sanitized build) takes longer: the limit grows with the
        // tests' time scale.
        SetVstProbeTimeout(int(testsupport::Scaled(std::chrono::milliseconds(3000)).count()));
        wxTheApp->Bind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
        wxTheApp->Bind(EVT_VST_LIST_UPDATE, &PellwickWXApp::OnVstListUpdate, &app);
        m_folder = fs::path(dir.path()) / "vst";
        fs::create_directories(m_folder / "sub" / "deeper");
        // A semicolon also separates path and result in the result event, so this folder shows
        // that such a path is still split correctly.
        fs::create_directories(m_folder / "semi;colon");
        Copy("gain", "gain.so");
        Copy("synth", "sub/synth.so");
        Copy("noeditor", "sub/deeper/plain.so");
        Copy("noentry", "noentry.so");
        // A copy of the working gain plug-in, so only its file name can be the reason for its
        // blacklisting.
        Copy("gain", "WaveShell-x.so");
        Copy("gain", "semi;colon/gain.so");
        Copy("crash", "crash.so");
        Copy("hang", "hang.so");
        testsupport::WriteFile((m_folder / "readme.txt").string(), "not a plug-in");
        app.m_vstFolder = wxString::FromUTF8(m_folder.string());
    }
    void TearDown() override
    {
        // Waiting must come before unbinding: without the handlers, pending entries would keep
        // their status and the wait would run to its 60 seconds. It also catches tests that a scan
        // at the end of a test started.
        WaitForTests();
        wxTheApp->Unbind(EVT_VSTPLUGIN_TESTED, &PellwickWXApp::OnPluginTestResult, &app);
        wxTheApp->Unbind(EVT_VST_LIST_UPDATE, &PellwickWXApp::OnVstListUpdate, &app);
        app.m_vstPlugins.clear();
        app.SetVstListWindow(nullptr);
    }
    // The target folder must exist and the target file must not, as copy_file throws in both
    // cases.
    void Copy(const char *variant, const std::string &to) { fs::copy_file(Fixture(variant), m_folder / to); }
    wxString Path(const std::string &relative) { return wxString::FromUTF8((m_folder / relative).string()); }
    // The pointer leads into the app's list, so look an entry up again after each scan. Null means
    // that the file is not listed.
    const availablePlugin *Entry(const std::string &relative)
    {
        for (const availablePlugin &entry : app.m_vstPlugins)
            if (entry.path == Path(relative))
                return &entry;
        return nullptr;
    }
    // Waits until no test of the list is pending (each result is handled on this thread).
    bool WaitForTests()
    {
        return testsupport::WaitFor(
            [&] {
                // Results stay queued until this runs, so without it no status would ever change
                // during the wait. An empty list counts as finished.
                wxTheApp->ProcessPendingEvents();
                for (const availablePlugin &entry : app.m_vstPlugins)
                    if (entry.status == "Test not completed")
                        return false;
                return true;
            },
            std::chrono::seconds(60));
    }
    // Counts from the last ClearLog on, so tests clear the log before the scan they want to
    // measure.
    int CountLog(const wxString &prefix)
    {
        int n = 0;
        for (const wxString &line : fx.LogLines())
            n += line.StartsWith(prefix) ? 1 : 0;
        return n;
    }

    AudioFixture fx;
    testsupport::TempDir dir;
    fs::path m_folder;
};

TEST_F(VstScan, TestsEveryFileAndBlacklistsTheFailures)
{
    // A known setting at the root lets the test check later that the blacklist work leaves other
    // settings readable.
    fx.NewStore("osc_port=9123\n");
    fx.ClearLog();
    // Blacklisted files are listed and counted too; readme.txt is not.
    ASSERT_EQ(ScanVSTPlugins(nullptr), 8);
    EXPECT_EQ(Entry("WaveShell-x.so")->status, "Blacklisted by developer (Test not performed)");
    // No events have been processed since the scan, so even a quick probe still shows as pending.
    EXPECT_EQ(Entry("gain.so")->status, "Test not completed");
    EXPECT_FALSE(Entry("gain.so")->usable);
    EXPECT_EQ(Entry("readme.txt"), nullptr);
    ASSERT_TRUE(WaitForTests());

    const wxString returned = " (Test returned correctly)";
    struct Case {
        std::string file;
        wxString name;
        wxString status;
        bool usable;
    };
    // A probe that crashed or hung did not return: its status says what happened instead.
    const Case cases[] = {
        {"gain.so", "Fixture Gain (VST 2.4, Quenbar Tests)", "No known error" + returned, true},
        {"semi;colon/gain.so", "Fixture Gain (VST 2.4, Quenbar Tests)", "No known error" + returned, true},
        {"sub/synth.so", "Fixture Synth (VST 2.4, Quenbar Tests)", "Plugin is instrument" + returned, false},
        {"sub/deeper/plain.so", "Fixture Gain (VST)", "Plugin has no editor" + returned, false},
        {"noentry.so", "???", "File format not supported" + returned, false},
        {"crash.so", "???", "Test crashed", false},
        {"hang.so", "???", "Test timed out", false},
    };
    wxConfigBase *config = wxConfigBase::Get();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const availablePlugin *entry = Entry(c.file);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->status, c.status);
        EXPECT_EQ(entry->usable, c.usable);
        const bool listed = config->HasEntry("/BlacklistVST/" + BlacklistEntryName(Path(c.file)));
        EXPECT_EQ(listed, c.name == "???") << "only files the test could not load stay on the blacklist";
    }
    // Relative keys such as osc_port below depend on the current path, so a scan that stayed
    // inside its group would break later reads.
    EXPECT_TRUE(config->GetPath().empty()) << "the store is left at its root";
    EXPECT_EQ(config->ReadLong("osc_port", 0), 9123);
    // The entry name is an encoded form of the path, while the value holds the path as it is.
    EXPECT_EQ(config->Read("/BlacklistVST/" + BlacklistEntryName(Path("hang.so"))), Path("hang.so"));

    // The second scan tests the loaded files again and leaves the blacklisted ones alone.
    fx.ClearLog();
    ASSERT_EQ(ScanVSTPlugins(nullptr), 8);
    for (const char *file : {"noentry.so", "crash.so", "hang.so"})
        EXPECT_EQ(Entry(file)->status, "Blacklisted by prior scan (Test not performed)") << file;
    EXPECT_EQ(Entry("WaveShell-x.so")->status, "Blacklisted by developer (Test not performed)");
    // Of eight files, three are blacklisted by the first scan and one by its name, which leaves
    // four probes: both gain copies, synth and plain.
    EXPECT_EQ(CountLog("Creating LoadVSTPluginThread for "), 4);
    ASSERT_TRUE(WaitForTests());
    EXPECT_TRUE(Entry("gain.so")->usable);

    // The chooser offers the built-in effects and the usable plug-ins, by name, case ignored.
    FillBassPluginList();
    std::vector<wxString> names;
    for (const availablePlugin &entry : GetPluginChoices())
        names.push_back(entry.name);
    // Both gain copies report the same name and both are kept, as they are different files. With
    // the seven built-in effects that makes nine.
    EXPECT_EQ(names, (std::vector<wxString>{"Chorus / Flanger", "Compressor", "Echo", "Equalizer (3 bands)",
                                            "Equalizer (5 bands)", "Fixture Gain (VST 2.4, Quenbar Tests)",
                                            "Fixture Gain (VST 2.4, Quenbar Tests)", "Pitch shifter", "Reverb"}));

    // Clearing the blacklist lets the failed files be tested again.
    config->DeleteGroup("/BlacklistVST");
    ScanVSTPlugins(nullptr);
    // This scan's probes are still running when the test ends; TearDown waits for them.
    EXPECT_EQ(Entry("crash.so")->status, "Test not completed");
}

// The program ends while a probe hangs: the test is ended at once and reports nothing.
TEST_F(VstScan, EndingTheProgramCancelsRunningTests)
{
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    Copy("hang", "hang.so");
    // At 120 seconds the time limit cannot be what ends the probe within the 8 seconds allowed
    // below. SetUp puts the usual limit back for the next test.
    SetVstProbeTimeout(120000);
    ASSERT_EQ(ScanVSTPlugins(nullptr), 1);
    // Wait until the probe runs.
    ASSERT_TRUE(testsupport::WaitFor([&] { return CountLog("Try loading ") > 0; }, std::chrono::seconds(30)));
    const auto before = std::chrono::steady_clock::now();
    CancelVstTests();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));
    // A result queued despite the cancelling would be handled here and change the status checked
    // next.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(Entry("hang.so")->status, "Test not completed");
    // The entry is there although no result was handled, so a file whose test was cut off stays
    // blacklisted for the next scan.
    EXPECT_TRUE(wxConfigBase::Get()->HasEntry("/BlacklistVST/" + BlacklistEntryName(Path("hang.so"))));
    // The cancelled entry would stay pending for good, and TearDown would wait its full 60 seconds
    // for it.
    app.m_vstPlugins.clear();
}

// Links back up the tree would make the walk visit the same plug-ins again and again.
TEST_F(VstScan, FolderLinkLoopsScanEachPluginOnce)
{
    fs::remove_all(m_folder);
    fs::create_directories(m_folder / "sub");
    Copy("gain", "gain.so");
    Copy("noeditor", "sub/plain.so");
    // Relative targets resolve from the folder holding the link: loop leads to sub itself and up
    // to the top folder. The third link reaches the top by its absolute path.
    fs::create_directory_symlink(".", m_folder / "sub" / "loop");
    fs::create_directory_symlink("..", m_folder / "sub" / "up");
    fs::create_directory_symlink(m_folder, m_folder / "root");
    fx.ClearLog();
    ASSERT_EQ(ScanVSTPlugins(nullptr), 2);
    // The entries must carry the direct paths, not one that leads through a link.
    EXPECT_NE(Entry("gain.so"), nullptr);
    EXPECT_NE(Entry("sub/plain.so"), nullptr);
    EXPECT_EQ(CountLog("Creating LoadVSTPluginThread for "), 2);
    ASSERT_TRUE(WaitForTests());
}

TEST_F(VstScan, MissingFolderGivesAnEmptyList)
{
    app.m_vstFolder = "/nonexistent/vst";
    EXPECT_EQ(ScanVSTPlugins(nullptr), 0);
    EXPECT_TRUE(app.m_vstPlugins.empty());
}

// Calls the handler directly with events built by hand, so no probe runs and the list holds just
// one entry.
TEST_F(VstScan, ResultsFindTheirEntryByPath)
{
    availablePlugin entry;
    entry.type = 1;
    entry.name = "???";
    entry.path = "/a;b/x.so";
    app.m_vstPlugins = {entry};
    auto send = [&](const wxString &path, const wxString &result, int code) {
        wxCommandEvent event(EVT_VSTPLUGIN_TESTED, -1);
        event.SetString(path + ";" + result);
        event.SetInt(code);
        // The path's length tells where to split. In "/a;b/x.so;X (VST)" it is 9, so the semicolon
        // inside the path is not taken for the separator.
        event.SetExtraLong(long(path.length()));
        app.OnPluginTestResult(event);
    };
    send("/other.so", "Other (VST)", 0);
    EXPECT_EQ(app.m_vstPlugins[0].name, "???") << "a path not in the list changes nothing";
    send("/a;b/x.so", "X (VST)", 8452);
    EXPECT_EQ(app.m_vstPlugins[0].name, "X (VST)");
    EXPECT_EQ(app.m_vstPlugins[0].status, "Plugin has no editor (Test returned correctly)");
    // A later result for the same path replaces the name and status of the earlier one.
    send("/a;b/x.so", "X (VST 2.4)", 0);
    EXPECT_TRUE(app.m_vstPlugins[0].usable);
    EXPECT_EQ(app.m_vstPlugins[0].status, "No known error (Test returned correctly)");
}

TEST_F(VstScan, VersionTextsAndEntryNames)
{
    struct Case {
        long version;
        const char *text;
    };
    // The text is the first decimal digit, a dot and the second digit, so 2400 and 24 both give
    // 2.4. A single digit leaves nothing after the dot, and 0 gives an empty text.
    for (const Case &c : {Case{2400, "2.4"}, Case{1000, "1.0"}, Case{5, "5."}, Case{0, ""}, Case{24, "2.4"}})
        EXPECT_EQ(VstVersionText(c.version), c.text) << c.version;
    for (const wxString &path : {wxString("/usr/lib/vst/a b/c=d[1];%.so"), wxString::FromUTF8("/vst/Größe.so")}) {
        const wxString name = BlacklistEntryName(path);
        // wxConfig takes a slash as a group separator, so one left in the name would store the
        // entry in a nested group.
        EXPECT_FALSE(name.Contains("/"));
        EXPECT_EQ(BlacklistEntryPath(name), path);
    }
}

TEST_F(VstScan, NoticesReachTheListOnlyWhileItExists)
{
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    Copy("gain", "gain.so");
    Copy("noeditor", "plain.so");
    int notices = 0;
    auto *frame = new wxFrame(nullptr, wxID_ANY, "list");
    frame->Bind(EVT_VST_LIST_UPDATE, [&](wxCommandEvent &e) {
        EXPECT_EQ(e.GetString(), "updated");
        ++notices;
    });
    EXPECT_EQ(ScanVSTPlugins(frame), 2);
    EXPECT_EQ(notices, 2) << "one per entry, at once";
    ASSERT_TRUE(WaitForTests());
    // Handling the last result may itself queue a notice, so the queue is emptied once more before
    // counting.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(notices, 4) << "one per finished test";

    ScanVSTPlugins(frame);
    // A plain delete removes the window at once. The second scan has already brought two notices,
    // making six; notices for its two finished tests would make eight.
    delete frame; // the list goes while its tests run
    ASSERT_TRUE(WaitForTests());
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(notices, 6) << "nothing reaches the list once it is gone";
}

} // namespace
