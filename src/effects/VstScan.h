#pragma once

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

class wxWindow;

// One VST test result to the application: string path ";" result, integer the result code, extra long
// the length of the path (a path may hold ";" itself).
wxDECLARE_EVENT(EVT_VSTPLUGIN_TESTED, wxCommandEvent);
// "updated": the VST list has changed and its view repaints.
wxDECLARE_EVENT(EVT_VST_LIST_UPDATE, wxCommandEvent);

// Result codes of a test besides the engine's errors.
constexpr int kVstResultInstrument = 8451;
constexpr int kVstResultNoEditor = 8452;
// A probe whose answer could not be read.
constexpr int kVstResultFailed = -1;
// A probe that ended without an answer (crashed), or was stopped at the time limit; neither test returned.
constexpr int kVstResultCrashed = 8453;
constexpr int kVstResultTimedOut = 8454;

// The probe program that test-loads one plug-in file; by default next to the program.
void SetVstProbeProgram(const wxString &path);
wxString GetVstProbeProgram();
// How long a probe may take before it counts as hung.
void SetVstProbeTimeout(int milliseconds);

// The configuration entry name that stands for a plug-in file in "/BlacklistVST" (the store splits
// names at "/"), and back.
wxString BlacklistEntryName(const wxString &path);
wxString BlacklistEntryPath(const wxString &entryName);

// "2400" gives "2.4", 0 gives an empty text.
wxString VstVersionText(long version);
// "Test crashed" or "Test timed out" for the two codes of a test that did not return.
wxString VstProbeFailureText(int code);

// Rebuilds the application's VST list from the VST folder and starts the tests; returns the number of
// entries. `notifyWindow` (may be null) is told "updated" after each entry and after each test.
int ScanVSTPlugins(wxWindow *notifyWindow);
// Ends the running tests (their probes are killed; they report nothing) and waits for their threads;
// the program calls it before it ends.
void CancelVstTests();
// Fills the built-in effects' list and scans the VST folder.
int ScanAudioPlugins();

// Tests one plug-in file in a probe process on a worker thread and reports to the application.
class LoadVSTPluginThread : public wxThread {
public:
    LoadVSTPluginThread(const wxString &path, wxWindow *notifyWindow);
    ~LoadVSTPluginThread() override;

protected:
    ExitCode Entry() override;

private:
    wxString path;
    wxString result = "???";
    int resultCode = -1;
    wxWindow *notifyWindow;
    bool started = false;
};
