#pragma once

#include <wx/dialog.h>
#include <wx/string.h>

#include <utility>
#include <vector>

class wxTextCtrl;

// One log line: type 1 is an error, 2 a warning, anything else a status line.
// Safe on any thread; the message is written verbatim (never read as a format).
void Log(wxString message, int type = 0);
// A debug line: detail for whoever reads the log file, never shown to the operator.
void LogDebug(const wxString& message);

// While one exists, the `Log` lines of its thread are held in it instead of written: `Write` writes them
// in their order, and whatever is held when it goes is dropped. The innermost of nested ones holds.
class qbrLogCollector {
public:
    qbrLogCollector();
    ~qbrLogCollector();
    qbrLogCollector(const qbrLogCollector&) = delete;
    qbrLogCollector& operator=(const qbrLogCollector&) = delete;

    void Write();

private:
    friend void Log(wxString message, int type);
    std::vector<std::pair<wxString, int>> m_lines;
    qbrLogCollector* m_outer;
};

// The log file grows to about this size; then it becomes the previous file (`path` + ".1", replacing
// an older one) and a new file starts.
constexpr size_t kLogFileMaxBytes = 10 * 1024 * 1024;

// Opens `path` for appending and chains a writer into it in front of the GUI log.
// Returns false (and changes nothing) when the file cannot be opened.
bool OpenLogFile(const wxString& path, size_t maxBytes = kLogFileMaxBytes);

// Shows the log file inside the program and opens its folder in the file manager.
class qbrlogLogFileViewer : public wxDialog {
public:
    explicit qbrlogLogFileViewer(wxWindow* parent);

    static constexpr int ID_SHOW_FOLDER = 5003;

private:
    void OnButton(wxCommandEvent& event);

    wxTextCtrl* m_text = nullptr;

    wxDECLARE_EVENT_TABLE();
};
