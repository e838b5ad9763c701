#pragma once

#include <wx/choice.h>

#include <functional>

// Asks for a fade time of 0 to 60000 ms; returns `current` when the dialog is cancelled.
int AskFadeTime(int current);

// The number prompt behind AskFadeTime: (message, prompt, caption, value, min, max) -> number, -1 when cancelled.
// Empty means the toolkit's number dialog; tests put a stub here.
using FadeTimePrompt = std::function<long(const wxString&, const wxString&, const wxString&, long, long, long)>;
FadeTimePrompt& FadeTimePromptHook();

// Drop-down of fade times in ms: an optional entry for a value that is no preset, the presets, "user defined ...".
class qbrFadeTimeChoice : public wxChoice {
public:
    qbrFadeTimeChoice(wxWindow* parent, wxWindowID id);

    // Rebuilds the items; returns the index showing `ms` (0 for -1). The selection is left alone.
    int FillFadeTimes(int ms);
    void SetFadeTime(unsigned int ms);
    int GetFadeTime();

private:
    void OnChoice(wxCommandEvent& event);

    int fadeTime = 0;
};
