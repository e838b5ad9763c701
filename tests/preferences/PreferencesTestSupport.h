// Opening the preferences as the menu does, with a hand inside the modal loop.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

#include <functional>
#include <string>
#include <vector>

class qbrPreferencesDialog;

namespace prefstest {

struct Opening {
    bool opened = false;
    // The dialog was still open after `during`; it was then cancelled.
    bool leftOpen = false;
};

// Runs ShowPreferences; `during` runs inside the dialog's modal loop.
Opening OpenPreferences(const std::function<void(qbrPreferencesDialog&)>& during);

// What a click on the button does: the button event of `id` from the button itself.
void Click(wxWindow* dialog, int id);
// A text typed into `field` (its text event included).
void Type(wxWindow* field, const wxString& text);
// A choice made by the user: selection and choice event.
void Choose(wxWindow* choice, int index);
// A check box clicked to `checked`.
void Tick(wxWindow* checkBox, bool checked);

// The first child window of `parent` (at any depth) of type T.
template <typename T> T* Find(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* typed = dynamic_cast<T*>(child))
            return typed;
        if (T* deeper = Find<T>(child))
            return deeper;
    }
    return nullptr;
}

// The message boxes of the pages, recorded instead of shown while the object lives.
struct RecordedBoxes {
    RecordedBoxes();
    ~RecordedBoxes();
    std::vector<std::pair<wxString, wxString>> boxes; // text, caption
};

} // namespace prefstest
