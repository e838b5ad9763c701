// The whole program: the show's collector reads the meta text file and asks the catalogue named in
// the configuration; the web browser reopens its tabs from the show.
#include "InfoFixtures.h"
#include "ProgramRun.h"
#include "RemoteFixtures.h"

#include "show/Eventset.h"

#include <gtest/gtest.h>
#include <wx/wxsqlite3.h>

#include <csignal>
#include <filesystem>

using namespace infotest;
using namespace testsupport;

// Prepares a show file and a configuration in a temporary home, runs the real program against a
// local server, and judges it by the requests that arrive and by the show it leaves on disk.
TEST(InfoProgram, ALineWrittenToTheMetaFileIsLookedUpInTheConfiguredCatalogue)
{
    // Without a sound device the program starts with a box that waits for a person.
    QB_REQUIRE_DISPLAY();
    QB_REQUIRE_PULSE();
    CatalogueServer server;
    // The search finds nothing, which is enough here because only the request is checked.
    server.SetRoutes({Reply("/search", 200, "{\"resultCount\":0,\"results\":[]}"),
                      Reply("/page", 200, "<html><head><title>Page</title></head></html>")});
    TempDir home;
    const std::string meta = home / "nowplaying.txt";
    const std::string show = std::string(CreateEventsetFile(wxString::FromUTF8(home / "show")).utf8_str());
    ASSERT_FALSE(show.empty());
    const std::string page = server.Address() + "/page/it's";
    {
        wxSQLite3Database db;
        db.Open(wxString::FromUTF8(show));
        wxSQLite3Statement insert = db.PrepareStatement("INSERT INTO variables (module, name, value) VALUES (?, ?, ?);");
        // The page value holds the zoom and the address, separated by a bar. The apostrophe at the
        // end of the address checks that it survives loading, the request and saving.
        const std::vector<std::vector<std::string>> values = {
            {"metacollector_1", "use_file", "1"},       {"metacollector_1", "use_itunes", "1"},
            {"metacollector_1", "filepath", meta},      {"metacollector_1", "devider", "$|$"},
            {"webbrowser_1", "page", "3|" + page},
        };
        for (const auto& v : values) {
            insert.Bind(1, wxString::FromUTF8(v[0]));
            insert.Bind(2, wxString::FromUTF8(v[1]));
            insert.Bind(3, wxString::FromUTF8(v[2]));
            insert.ExecuteUpdate();
            // The statement is used again for the next row, so it is reset after each run before
            // new values are bound.
            insert.Reset();
        }
        db.ExecuteUpdate("INSERT INTO modules (type, path, title) VALUES ('webbrowser', '1', 'Web');");
        db.Close();
    }
    RunProcess({"mkdir", "-p", home / ".config"});
    // The lastset entry names the prepared show, so the program opens it at the start without a
    // file dialog.
    WriteFile(home / ".config/Quenbar5.conf",
              "path_vst=/nonexistent/vst\nlastset=" + show + "\ncatalogue_address=" + server.Address() + "\n");

    TempDir out;
    {
        BackgroundProcess program({QUENBAR_EXECUTABLE}, ProgramEnvironment(home.path()), out.path());
        const std::string log = home / ".local/share/Quenbar/Quenbar.log";
        // The web browser's tab asks for its page once the show is open.
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& request : server.Requests())
                if (request[0].find("/page/it's") != std::string::npos)
                    return true;
            return false;
        }, std::chrono::seconds(40)))
            << ReadFile(log) << ReadFile(out / "stderr.txt");
        // Written only after the page was requested, so the show is open and its collector has its
        // settings by then.
        WriteFile(meta, "Song Title$|$The Band\n");
        ASSERT_TRUE(WaitFor([&] {
            // The space inside the artist is encoded as %20, while the plus sign joins artist and
            // title. The whole request line is compared, so the order of the parameters counts
            // too.
            for (const auto& request : server.Requests())
                if (request[0] == "GET /search?limit=1&version=1&media=music&term=The%20Band+Song%20Title HTTP/1.0")
                    return true;
            return false;
        }, std::chrono::seconds(20)))
            << ReadFile(log);
        // The signal has to lead to an orderly exit with code 0, because the checks below read
        // what was saved on the way out.
        EXPECT_EQ(program.Stop(SIGTERM), 0) << ReadFile(out / "stderr.txt");
    }

    // Closing saved the show: the collector's settings and the tab with its zoom are still there.
    wxSQLite3Database db;
    db.Open(wxString::FromUTF8(show));
    wxSQLite3ResultSet rows = db.ExecuteQuery(
        "SELECT module, name, value FROM variables WHERE module IN ('metacollector_1', 'webbrowser_1') "
        "AND name NOT LIKE 'hotkey_%' ORDER BY module, rowid;");
    std::vector<std::string> stored;
    while (rows.NextRow())
        stored.push_back(std::string((rows.GetAsString(0) + "|" + rows.GetAsString(1) + "|" + rows.GetAsString(2))
                                         .utf8_str()));
    rows.Finalize();
    db.Close();
    // The "selected" row was not among the prepared ones, so its presence shows that the program
    // wrote the show itself and did not just leave the prepared rows in place.
    EXPECT_EQ(stored, (std::vector<std::string>{"metacollector_1|use_file|1", "metacollector_1|use_itunes|1",
                                                "metacollector_1|filepath|" + meta, "metacollector_1|devider|$|$",
                                                "webbrowser_1|page|3|" + page, "webbrowser_1|selected|0"}));
}
