#include "app/QuenbarLog.h"

#include "app/QuenbarApp.h"

#include <wx/busyinfo.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdio>
#include <mutex>

namespace {
thread_local qbrLogCollector* t_collector = nullptr;

void WriteLine(const wxString& message, int type)
{
    wxLogLevel level = wxLOG_Status;
    if (type == 1)
        level = wxLOG_Error;
    else if (type == 2)
        level = wxLOG_Warning;
    wxLogger(level, "src/QuenbarLog", 0, "Log", wxLOG_COMPONENT).Log("%s", message);
}
} // namespace

void Log(wxString message, int type)
{
    if (t_collector) {
        t_collector->m_lines.emplace_back(std::move(message), type);
        return;
    }
    WriteLine(message, type);
}

qbrLogCollector::qbrLogCollector() : m_outer(t_collector)
{
    t_collector = this;
}

qbrLogCollector::~qbrLogCollector()
{
    t_collector = m_outer;
}

void qbrLogCollector::Write()
{
    for (auto& line : m_lines) {
        if (m_outer)
            m_outer->m_lines.push_back(std::move(line));
        else
            WriteLine(line.first, line.second);
    }
    m_lines.clear();
}

namespace {

FILE* OpenForAppending(const wxString& path)
{
    FILE* file = std::fopen(path.fn_str(), "a");
    if (file)
        std::setvbuf(file, nullptr, _IOLBF, 0);
    return file;
}

// Writes the log's lines into a file that it keeps bounded: past its size the file becomes the
// previous one and a new file starts, so a flood of lines or years of runs cannot fill the disk.
class BoundedLogFile : public wxLog {
public:
    BoundedLogFile(const wxString& path, FILE* file, size_t maxBytes) : m_path(path), m_file(file), m_maxBytes(maxBytes)
    {
    }
    ~BoundedLogFile() override
    {
        if (m_file)
            std::fclose(m_file);
    }

    // Moves the file to the previous one's name when it has reached `maxBytes`; true when it did.
    static bool Rotate(const wxString& path, size_t maxBytes)
    {
        if (!wxFileName::FileExists(path) || static_cast<size_t>(wxFileName::GetSize(path).GetValue()) < maxBytes)
            return false;
        return std::rename(path.fn_str(), (path + ".1").fn_str()) == 0;
    }

protected:
    // Every level goes to the file; the base class would send debug lines to the console.
    void DoLogTextAtLevel(wxLogLevel, const wxString& message) override { DoLogText(message); }

    void DoLogText(const wxString& message) override
    {
        wxString text = message;
        if (text.empty() || text.Last() != '\n')
            text += '\n';
        const wxScopedCharBuffer bytes = text.mb_str(wxConvWhateverWorks);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_file)
            return;
        std::fwrite(bytes.data(), 1, bytes.length(), m_file);
        std::fflush(m_file);
        const long size = std::ftell(m_file);
        if (size >= 0 && static_cast<size_t>(size) >= m_maxBytes) {
            std::fclose(m_file);
            Rotate(m_path, m_maxBytes);
            m_file = OpenForAppending(m_path);
        }
    }

private:
    const wxString m_path;
    FILE* m_file;
    const size_t m_maxBytes;
    std::mutex m_mutex;
};

// Puts the file in front of the previous log. Debug lines go to the file alone: the previous log
// (the GUI's) would print them on the console.
class FileLogChain : public wxLogChain {
public:
    explicit FileLogChain(wxLog* file) : wxLogChain(file), m_file(file) {}

protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override
    {
        if (level == wxLOG_Debug || level == wxLOG_Trace) {
            m_file->LogRecord(level, message, info);
            return;
        }
        wxLogChain::DoLogRecord(level, message, info);
    }

private:
    wxLog* m_file;
};

} // namespace

void LogDebug(const wxString& message)
{
    wxLogger(wxLOG_Debug, "src/QuenbarLog", 0, "LogDebug", wxLOG_COMPONENT).Log("%s", message);
}

bool OpenLogFile(const wxString& path, size_t maxBytes)
{
    // A file left full by earlier runs becomes the previous one before this run writes.
    BoundedLogFile::Rotate(path, maxBytes);
    FILE* file = OpenForAppending(path);
    if (!file)
        return false;
    // Make sure the GUI log exists before chaining in front of it.
    wxLog::GetActiveTarget();
    new FileLogChain(new BoundedLogFile(path, file, maxBytes));
    return true;
}

wxBEGIN_EVENT_TABLE(qbrlogLogFileViewer, wxDialog)
    EVT_BUTTON(wxID_ANY, qbrlogLogFileViewer::OnButton)
wxEND_EVENT_TABLE()

qbrlogLogFileViewer::qbrlogLogFileViewer(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Log file viewer"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    wxSize size(600, 400);
    if (wxWindow* main = wxGetApp().GetTopWindow())
        size = wxSize(main->GetSize().GetWidth() - 300, main->GetSize().GetHeight() - 300);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_text = new wxTextCtrl(this, wxID_ANY, "TUTUT", wxDefaultPosition, size, wxTE_MULTILINE);
    sizer->Add(m_text, 0, wxALL | wxEXPAND, 10);

    auto* buttons = new wxStdDialogButtonSizer();
    buttons->AddButton(new wxButton(this, wxID_OK));
    buttons->Add(new wxButton(this, ID_SHOW_FOLDER, _("Show in explorer")));
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 5);
    SetSizerAndFit(sizer);

    const wxString path = wxGetApp().GetLogFilePath();
    Log("Opening log file at " + path + " for viewing.");
    {
        wxBusyInfo busy(_("Opening log file"), this);
        if (m_text->LoadFile(path))
            Layout();
    }
}

void qbrlogLogFileViewer::OnButton(wxCommandEvent& event)
{
    if (event.GetId() == ID_SHOW_FOLDER) {
        wxFileName file(wxGetApp().GetLogFilePath());
        wxLaunchDefaultApplication(file.GetPath(wxPATH_GET_VOLUME));
        Close(false);
    }
    event.Skip();
}
