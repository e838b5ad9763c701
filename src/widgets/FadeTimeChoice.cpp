/*
 * Offers fade times as list entries and reads the chosen number back out of the entry's text. A
 * value that is no preset gets its own entry at the top, and the last entry opens a number prompt.
 * FillFadeTimes rebuilds the list and returns an index, which its callers must select themselves.
 */
#include "widgets/FadeTimeChoice.h"

#include <wx/arrstr.h>
#include <wx/intl.h>
#include <wx/numdlg.h>

#include <cwchar>

FadeTimePrompt& FadeTimePromptHook()
{
    // Created on first use, so it can be set at any time; the reference returned lets a caller
    // assign to it.
    static FadeTimePrompt prompt;
    return prompt;
}

int AskFadeTime(int current)
{
    const wxString message = _("Please give a time for the fade in ms:");
    const wxString caption = _("Set fade time");
    long result;
    if (FadeTimePromptHook())
        result = FadeTimePromptHook()(message, wxString(), caption, current, 0, 60000);
    else
        result = wxGetNumberFromUser(message, wxString(), caption, current, 0, 60000, nullptr);
    // The range starts at 0, so -1 cannot be a real answer and marks a cancelled prompt.
    return result == -1 ? current : static_cast<int>(result);
}

qbrFadeTimeChoice::qbrFadeTimeChoice(wxWindow* parent, wxWindowID id)
    : wxChoice(parent, id, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator, "choice")
{
    FillFadeTimes(-1);
    Bind(wxEVT_CHOICE, &qbrFadeTimeChoice::OnChoice, this);
}

int qbrFadeTimeChoice::FillFadeTimes(int ms)
{
    wxArrayString items;
    for (const char* preset : {"0 ms", "100 ms", "250 ms", "500 ms", "1000 ms", "2000 ms", "4000 ms"})
        items.Add(preset);
    // Must stay last, because OnChoice recognises it by position and not by its translated text.
    items.Add(_("user defined ..."));
    Clear();
    Append(items);
    if (ms == -1)
        return 0;
    const wxString text = wxString::Format("%d", ms) + " ms";
    // 250 is found at index 2 and the plain preset list is enough.
    const int found = FindString(text, false);
    if (found != wxNOT_FOUND)
        return found;
    // 300 becomes "300 ms" at index 0 and moves the presets down by one. Rebuilding from the
    // presets drops an earlier extra entry, so there is at most one.
    items.Insert(text, 0);
    Clear();
    Append(items);
    return 0;
}

void qbrFadeTimeChoice::SetFadeTime(unsigned int ms)
{
    fadeTime = static_cast<int>(ms);
    // Searches the list as it stands and rebuilds it only for a missing value: after 300, setting
    // 500 selects index 4 and "300 ms" remains on offer.
    const int found = FindString(wxString::Format("%u", ms) + " ms", false);
    if (found != wxNOT_FOUND)
        SetSelection(found);
    else
        SetSelection(FillFadeTimes(static_cast<int>(ms)));
}

// Cuts the entry at its first blank, so "250 ms" gives 250. With nothing selected the text is
// empty and the result is 0, which also overwrites the stored value.
int qbrFadeTimeChoice::GetFadeTime()
{
    wxString text = GetStringSelection();
    const int blank = text.Find(' ');
    if (blank != wxNOT_FOUND)
        text.Truncate(blank);
    fadeTime = static_cast<int>(std::wcstol(text.wc_str(), nullptr, 10));
    return fadeTime;
}

void qbrFadeTimeChoice::OnChoice(wxCommandEvent& event)
{
    if (event.GetSelection() == static_cast<int>(GetCount()) - 1) {
        // The stored time is both the prompt's starting value and the answer on cancel, so the
        // list then shows that time instead of the "user defined" entry.
        const int ms = AskFadeTime(fadeTime);
        SetSelection(FillFadeTimes(ms));
        fadeTime = GetFadeTime();
    }
    // The owner's handlers see the selection already replaced by the value's entry.
    event.Skip();
}
