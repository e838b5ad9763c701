#pragma once

#include "window/ModuleCommand.h"
#include "window/QuenbarModule.h"
#include "TestSupport.h"

#include <wx/log.h>
#include <wx/string.h>

#include <chrono>
#include <string>
#include <vector>

class PellwickWXframeMain;

namespace guitest {

// Log lines written since the last Clear (status, warning and error lines alike).
std::vector<wxString>& LogLines();
bool LogContains(const wxString& text);

// The configuration file of this test process (a fresh wxFileConfig in a temporary folder).
wxString ConfigPath();

// Lets the toolkit run until `predicate` holds or `timeout` (scaled by QUENBAR_TEST_TIME_SCALE) passes.
template <typename Predicate>
bool RunUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5));
void RunFor(std::chrono::milliseconds duration);
// Sleeps in the toolkit's event loop until it has dispatched an event, or `limit` passed.
void WaitForEvents(std::chrono::milliseconds limit);

// A main window whose message boxes, title prompt and question about a show that cannot be saved (answered
// "cancel") are recorded instead of shown.
struct RecordedMessage {
    wxString text;
    wxString caption;
};
PellwickWXframeMain* MakeMainWindow(std::vector<RecordedMessage>* messages = nullptr,
                                    std::vector<wxString>* prompts = nullptr);
// Destroys the window and every module, hotkey and registry entry left over.
void DestroyMainWindow(PellwickWXframeMain* frame);

// A module that records the commands it receives.
class RecordingModule : public QuenbarModule {
public:
    RecordingModule(wxWindow* parent, const wxString& moduleType, int instance, bool loads = true);
    void HandleCommand(qbrModuleCommand command) override;
    bool LoadSettings() override { return m_loads; }

    std::vector<qbrModuleCommand> commands;

private:
    bool m_loads;
};

bool YieldOnce();

// The format table as the program builds it at start: the built-in rows, then the rows of the add-ons beside
// the program (the test binaries live in another folder, so the audio start-up of a test finds none).
void UseProgramFormats();

} // namespace guitest

template <typename Predicate>
bool guitest::RunUntil(Predicate predicate, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + testsupport::Scaled(timeout);
    while (std::chrono::steady_clock::now() < end) {
        YieldOnce();
        if (predicate())
            return true;
        // Events wake the wait at once; a state other threads change is looked at every 10 ms.
        WaitForEvents(std::chrono::milliseconds(10));
    }
    return predicate();
}
