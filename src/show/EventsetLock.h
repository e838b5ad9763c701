#pragma once

#include <wx/string.h>

// Marks a show file as open for writing in this program: a lock file beside it ("<file>.lock") held with
// flock, naming the process that holds it. The system lets go of it however the program ends, so a lock
// left by a program that died never blocks.
class qbrEventsetLock {
public:
    // Who holds a lock, as its file says (empty or 0 where it says nothing).
    struct Holder {
        long pid = 0;
        wxString host;
        wxString user;
    };
    enum class Result {
        Taken,         // this program holds it now
        HeldElsewhere, // another program (or another show window of this one) holds it
        Unavailable,   // no lock file can be made there (a read-only folder, a name too long)
    };

    qbrEventsetLock() = default;
    ~qbrEventsetLock() { Release(); }
    qbrEventsetLock(const qbrEventsetLock&) = delete;
    qbrEventsetLock& operator=(const qbrEventsetLock&) = delete;

    // Takes the lock of the show `file`. `holder` is filled when another program holds it; `reason` says
    // why no lock file could be made.
    Result Take(const wxString& file, Holder* holder = nullptr, wxString* reason = nullptr);
    // Lets go of the lock and removes its file.
    void Release();
    bool IsTaken() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    wxString m_path;
};

wxString EventsetLockPath(const wxString& file);

// What the operator is told about a show that another running program has open.
wxString EventsetOpenElsewhereMessage(const wxString& file, const qbrEventsetLock::Holder& holder);
