#pragma once

#include "window/QuenbarModule.h"

#include <wx/richtext/richtextbuffer.h>

#include <functional>

class wxChoice;
class wxRichTextCtrl;
class wxRichTextEvent;
class wxToolBar;

// Edits one of the show's notes (the application's note list) as formatted text. Any number of
// notepads may show the same note or different ones; each store reloads the others on that note.
class QuenbarModuleNotepad : public QuenbarModule {
public:
    QuenbarModuleNotepad(wxWindow* parent, int instance);
    QuenbarModuleNotepad();
    ~QuenbarModuleNotepad() override;

    wxString GetCurrentNoteTitle() const;
    void ShowCurrentNote();
    // Refills the note choice, selects `select` (or keeps the current title) and shows that note.
    void UpdateNoteList(const wxString& select);
    void StoreCurrentNote();
    void OnNoteTextChanged(const wxString& title) override;
    void OnNotesChanged() override { UpdateNoteList(wxString()); }

    void HandleCommand(qbrModuleCommand command) override;
    bool LoadSettings() override;
    bool SaveSettings(bool deleteOnly) override;

    // The title prompt of the create tool and the font dialog of the format tool; tests replace them.
    // askFormat gets the style of the range and returns false when cancelled.
    std::function<wxString()> askTitle;
    std::function<bool(wxRichTextAttr& style)> askFormat;

    bool storing = false;
    int textId = -1;
    int createToolId = -1;
    int deleteToolId = -1;
    int formatToolId = -1;
    wxToolBar* toolbar = nullptr;
    wxRichTextCtrl* richText = nullptr;
    wxChoice* noteChoice = nullptr;

private:
    void OnCharacter(wxRichTextEvent& event);
    void OnChoice(wxCommandEvent& event);
    void OnTool(wxCommandEvent& event);
    // Edits that no typed character has stored yet (Return, Delete, paste ...) go to the note shown.
    void StoreUnstoredEdits();
    void StoreInto(const wxString& title);

    wxString shownTitle; // the note whose text the control holds

    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleNotepad);
};
