/*
 * Shows the current date and time in a panel and renews them once a second. The constructor builds
 * both labels, fills them through a direct call of the timer handler and then starts the timer.
 * Each tick reads the local time, formats it twice and touches only a label whose text differs.
 */
#include "live/Clock.h"

#include "widgets/SpecialStaticText.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleClock, QuenbarModule);

wxBEGIN_EVENT_TABLE(QuenbarModuleClock, QuenbarModule)
    EVT_TIMER(wxID_ANY, QuenbarModuleClock::OnTimer)
wxEND_EVENT_TABLE()

wxString FormatClockText(const std::tm& moment, const char* pattern)
{
    char buffer[256];
    // strftime returns 0 when the result does not fit and leaves the buffer undefined; passing the
    // length on then gives an empty string.
    const size_t length = std::strftime(buffer, sizeof buffer, pattern, &moment);
    // The text is in the locale's own encoding.
    return wxString(buffer, wxConvLibc, length);
}

// Needed by the dynamic class macro. It creates no labels, which is why OnTimer tests for null.
QuenbarModuleClock::QuenbarModuleClock() = default;

QuenbarModuleClock::QuenbarModuleClock(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    SetTitle(_("Clock"));
    type = "clock";
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    dateText = new wxStaticText(this, wxID_ANY, "heute der xx.xx.2012", wxDefaultPosition, wxDefaultSize, 0,
                                "staticText");
    timeText = new specialStaticText2(this, wxID_ANY, "19:00:00", wxDefaultPosition, wxSize(-1, 20), wxBORDER_NONE);
    sizer->Add(dateText, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, 5);
    sizer->Add(timeText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    timer.SetOwner(this);
    // Replaces the placeholder texts at once, so that the layout and the best size below are
    // measured with real ones.
    wxTimerEvent first(timer);
    OnTimer(first);
    Layout();
    timer.Start(1000, wxTIMER_CONTINUOUS);
    const wxSize best = GetBestSize();
    paneInfo = wxAuiPaneInfo().DefaultPane().Caption(GetTitle()).Bottom().Position(0).CloseButton(true).MinSize(best).FloatingSize(best);
}

QuenbarModuleClock::~QuenbarModuleClock()
{
    timer.Stop();
}

void QuenbarModuleClock::OnTimer(wxTimerEvent&)
{
    if (!dateText || !timeText)
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // A label set anew lays the window out again: only what changed is set and repainted.
    const wxString date = FormatClockText(local, "%A, %d. %B %Y");
    // The date differs only after midnight, so nearly every tick skips this label.
    if (dateText->GetLabel() != date)
        dateText->SetLabel(date);
    const wxString time = FormatClockText(local, "%X");
    if (timeText->GetLabel() != time) {
        timeText->SetLabel(time);
        timeText->Refresh(false);
    }
}
