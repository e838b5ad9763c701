// Build step: writes the sample eventset with playlists of the sample audio, using the program's own
// eventset code. Usage: make-sample-eventset <eventset file> <audio folder> <audio file>...
#include "show/Eventset.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wxsqlite3.h>

#include <cstdio>

// Creates an empty eventset, builds two playlists in memory from a fixed table of file names, and
// writes them to it in one transaction. Problems go to stderr and the exit code, so a build stops
// on them: 2 for missing arguments, 1 for a failure, 0 when the file is written.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <eventset file> <audio folder>\n", argv[0]);
        return 2;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Warning);

    const wxString file = wxString::FromUTF8(argv[1]);
    const wxString audio = wxString::FromUTF8(argv[2]);
    // An eventset left by an earlier build is removed, so its contents cannot mix with the new
    // ones.
    if (wxFileName::FileExists(file))
        wxRemoveFile(file);
    try {
        // The returned path, not the argument, is what the database is opened with below; an empty
        // one means failure.
        const wxString path = CreateEventsetFile(file);
        if (path.empty())
            return 1;

        const struct {
            const char* name;
            std::vector<const char*> files;
        } playlists[] = {
            {"Tones", {"tone-a440.wav", "tone-e660.wav", "chord.wav", "sweep.wav"}},
            {"Jingles", {"jingle-up.wav", "jingle-down.wav"}},
        };
        qbrPlaylistsAndNotes lists;
        for (const auto& entry : playlists) {
            auto* playlist = new qbrPlaylist;
            playlist->name = entry.name;
            for (const char* name : entry.files) {
                // Fresh for each track: any text in it ends the build before the playlists are
                // written.
                wxString errors;
                playlist->tracks.push_back(new qbrAudioTrack(audio + "/" + name, "", &errors, false));
                if (!errors.empty()) {
                    std::fprintf(stderr, "%s\n", errors.utf8_str().data());
                    return 1;
                }
            }
            lists.playlists.push_back(playlist);
        }

        wxSQLite3Database db;
        db.Open(path);
        wxString error;
        if (!RunEventsetTransaction(db, [&] { WriteEventsetPlaylists(db, path, lists); }, &error)) {
            std::fprintf(stderr, "%s\n", error.utf8_str().data());
            return 1;
        }
        db.Close();
    } catch (const wxSQLite3Exception& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage().utf8_str().data());
        return 1;
    }
    return 0;
}
