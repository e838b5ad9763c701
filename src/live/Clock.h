#pragma once

#include "app/AlignedTimer.h"
#include "window/QuenbarModule.h"

#include <ctime>

class specialStaticText2;
class wxStaticText;

// strftime of `moment` with `pattern` under the C library's current locale.
wxString FormatClockText(const std::tm& moment, const char* pattern);

// The current date and, below it, the time in digits as large as the panel allows.
class QuenbarModuleClock : public QuenbarModule {
public:
    QuenbarModuleClock(wxWindow* parent, int instance);
    QuenbarModuleClock();
    ~QuenbarModuleClock() override;

    void HandleCommand(qbrModuleCommand) override {}
    void OnTimer(wxTimerEvent& event);

    qbrAlignedTimer timer;
    wxStaticText* dateText = nullptr;
    specialStaticText2* timeText = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleClock);
    wxDECLARE_EVENT_TABLE();
};
