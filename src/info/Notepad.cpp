/*
 * Edits the application's notes as rich text, which passes to and from the application as XML,
 * below a toolbar with a choice of notes. Typing, formatting and leaving a note all end in
 * StoreInto, which writes the control's buffer to the application; ShowCurrentNote is the way
 * back. `shownTitle` names the note whose text is in the control and can lag behind the choice, so
 * unstored edits must be saved under it before another note is loaded. `storing` keeps a notepad's
 * own store from reloading the text under the user's caret.
 */
#include "info/Notepad.h"

#include "app/QuenbarApp.h"

#include <wx/artprov.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/richtext/richtextformatdlg.h>
#include <wx/richtext/richtexthtml.h>
#include <wx/richtext/richtextxml.h>
#include <wx/sizer.h>
#include <wx/sstream.h>
#include <wx/textdlg.h>
#include <wx/toolbar.h>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleNotepad, QuenbarModule);

namespace {

// The handler list is static in wxRichTextBuffer, so the lookup keeps a second notepad from adding
// the same handlers again. The buffer class owns and deletes them. Loading and saving notes depend
// on the XML handler.
void RegisterRichTextHandlers()
{
    if (!wxRichTextBuffer::FindHandler("XML"))
        wxRichTextBuffer::AddHandler(new wxRichTextXMLHandler("XML", "xml", wxRICHTEXT_TYPE_XML));
    if (!wxRichTextBuffer::FindHandler("HTML"))
        wxRichTextBuffer::AddHandler(new wxRichTextHTMLHandler("HTML", "html", wxRICHTEXT_TYPE_HTML));
}

// The rich text windows keep their layout and previews current from idle and update-UI handlers, which
// reach only the windows that ask for them.
void AskForIdleEvents(wxWindow* window)
{
    window->SetExtraStyle(window->GetExtraStyle() | wxWS_EX_PROCESS_IDLE | wxWS_EX_PROCESS_UI_UPDATES);
    // Only children that exist now are reached, so call this once the window is fully built.
    for (wxWindow* child : window->GetChildren())
        AskForIdleEvents(child);
}

} // namespace

// Creation through the class information needs this constructor. It builds no controls, so
// `richText` stays null, which the destructor checks.
QuenbarModuleNotepad::QuenbarModuleNotepad() = default;

QuenbarModuleNotepad::QuenbarModuleNotepad(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    RegisterRichTextHandlers();
    title = _("Notepad");
    type = "notepad";
    createToolId = wxNewId();
    deleteToolId = wxNewId();
    formatToolId = wxNewId();

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    toolbar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL, "toolbar");
    sizer->Add(toolbar, 0, wxEXPAND, 0);
    noteChoice = new wxChoice(toolbar, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                              wxDefaultValidator, "choice");
    noteChoice->SetToolTip(_("Select a note here"));
    toolbar->AddControl(noteChoice, wxString());
    toolbar->AddTool(createToolId, "+", wxArtProvider::GetBitmap("document-new", wxART_OTHER), wxNullBitmap,
                     wxITEM_NORMAL, _("Create a new note"), wxString());
    toolbar->AddTool(deleteToolId, "-", wxArtProvider::GetBitmap("document-delete", wxART_OTHER), wxNullBitmap,
                     wxITEM_NORMAL, _("Delete the current note"), wxString());
    toolbar->AddSeparator();
    toolbar->AddTool(formatToolId, "F", wxArtProvider::GetBitmap("font", wxART_OTHER), wxNullBitmap, wxITEM_NORMAL,
                     _("Format the characters"), wxString());
    toolbar->Realize();

    textId = wxNewId();
    richText = new wxRichTextCtrl(this, textId, wxString(), wxDefaultPosition, wxSize(200, 200),
                                  wxVSCROLL | wxHSCROLL | wxNO_BORDER | wxWANTS_CHARS, wxDefaultValidator, "text");
    AskForIdleEvents(richText);
    sizer->Add(richText, 1, wxEXPAND | wxALL, 5);
    Layout();
    const wxSize best = GetBestSize();
    paneInfo.DefaultPane().Right().Position(1).Caption(title).CloseButton(true).MinSize(best).FloatingSize(best);

    // A cancelled prompt and an empty entry both come back as an empty string.
    askTitle = [] {
        wxTextEntryDialog dialog(nullptr, _("Please give a title for the new note."), _("Note title"), wxString(),
                                 wxOK | wxCANCEL | wxCENTRE);
        dialog.CentreOnScreen();
        return dialog.ShowModal() == wxID_OK ? dialog.GetValue() : wxString();
    };
    askFormat = [this](wxRichTextAttr& style) {
        wxRichTextFormattingDialog dialog(wxRICHTEXT_FORMAT_FONT, this, _("Formatting"), wxID_ANY, wxDefaultPosition,
                                          wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
        dialog.SetOptions(wxRichTextFormattingDialog::Option_AllowPixelFontSize);
        dialog.SetAttributes(style);
        AskForIdleEvents(&dialog);
        // On cancel `style` keeps the value it came in with, and OnTool then leaves the text
        // alone.
        if (dialog.ShowModal() != wxID_OK)
            return false;
        style = dialog.GetAttributes();
        return true;
    };

    richText->Bind(wxEVT_RICHTEXT_CHARACTER, &QuenbarModuleNotepad::OnCharacter, this);
    Bind(wxEVT_TOOL, &QuenbarModuleNotepad::OnTool, this);
    noteChoice->Bind(wxEVT_CHOICE, &QuenbarModuleNotepad::OnChoice, this);
}

// The text control is a child window and still exists here, since the base class destroys children
// later. Storing goes through wxGetApp(), so it is skipped once the application object is gone.
QuenbarModuleNotepad::~QuenbarModuleNotepad()
{
    if (richText && wxApp::GetInstance())
        StoreUnstoredEdits();
}

wxString QuenbarModuleNotepad::GetCurrentNoteTitle() const
{
    const int selection = noteChoice->GetSelection();
    return selection == wxNOT_FOUND ? wxString() : noteChoice->GetString(static_cast<unsigned>(selection));
}

// Edits are stored first because ShowCurrentNote replaces the text. If no title matches, `index`
// stays 0: with notes A, B and C and "B" sought it becomes 1, but once B is deleted the notepad
// falls back to A. Among equal titles the last one wins.
void QuenbarModuleNotepad::UpdateNoteList(const wxString& select)
{
    StoreUnstoredEdits();
    const wxString sought = select.empty() ? GetCurrentNoteTitle() : select;
    const std::vector<qbrNote>& notes = wxGetApp().GetNotes();
    wxArrayString titles;
    int index = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
        titles.Add(notes[i].title);
        if (notes[i].title == sought)
            index = static_cast<int>(i);
    }
    noteChoice->Clear();
    if (!titles.empty()) {
        noteChoice->Append(titles);
        noteChoice->SetSelection(index);
    }
    // Setting the selection from code sends no choice event, so the text has to be loaded
    // explicitly.
    ShowCurrentNote();
}

void QuenbarModuleNotepad::OnNoteTextChanged(const wxString& title)
{
    if (GetCurrentNoteTitle() == title)
        ShowCurrentNote();
}

void QuenbarModuleNotepad::ShowCurrentNote()
{
    // This call is the echo of the notepad's own store. The control already holds the text, and
    // reloading it would move the insertion point to the start after each typed character.
    if (storing) {
        storing = false;
        return;
    }
    shownTitle = GetCurrentNoteTitle();
    const wxString text = wxGetApp().GetNoteText(shownTitle);
    if (text.empty()) {
        richText->SetValue(wxString());
    } else {
        wxStringInputStream stream(text);
        wxRichTextBuffer& buffer = richText->GetBuffer();
        buffer.ResetAndClearCommands();
        // Text that cannot be parsed as XML is shown as an empty note.
        if (!buffer.LoadFile(stream, wxRICHTEXT_TYPE_XML))
            richText->SetValue(wxString());
        richText->SetInsertionPoint(0);
        // The buffer was filled behind the control's back, so the control must be told to lay out
        // and repaint.
        richText->LayoutContent();
        richText->Refresh(true);
    }
    // Loading is not an edit. Were the flag left set, StoreUnstoredEdits would write the text back
    // unchanged.
    richText->SetModified(false);
    storing = false;
}

void QuenbarModuleNotepad::StoreCurrentNote()
{
    StoreInto(GetCurrentNoteTitle());
}

// `storing` must be set before SetNoteText, since the reload can arrive during that call. It is
// cleared by hand when the store fails or the note is not the selected one: OnNoteTextChanged then
// does not reach ShowCurrentNote, and a flag left standing would swallow the next real load.
void QuenbarModuleNotepad::StoreInto(const wxString& noteTitle)
{
    storing = true;
    wxString text;
    wxStringOutputStream stream(&text, wxConvUTF8);
    richText->GetBuffer().SaveFile(stream, wxRICHTEXT_TYPE_XML);
    richText->SetModified(false);
    // The application reloads every notepad on this note; on this one the reload only clears `storing`.
    if (!wxGetApp().SetNoteText(noteTitle, text) || noteTitle != GetCurrentNoteTitle())
        storing = false;
}

// Uses `shownTitle` and not the choice, which may already point to another note. With no note
// shown there is nowhere to store, so the text is left as it is.
void QuenbarModuleNotepad::StoreUnstoredEdits()
{
    if (richText->IsModified() && !shownTitle.empty())
        StoreInto(shownTitle);
}

void QuenbarModuleNotepad::HandleCommand(qbrModuleCommand)
{
}

bool QuenbarModuleNotepad::LoadSettings()
{
    // A fresh notepad has nothing selected, so this normally shows the first note.
    UpdateNoteList(wxString());
    return true;
}

bool QuenbarModuleNotepad::SaveSettings(bool deleteOnly)
{
    // The text goes to the application's note list and not to this module's settings, so it is
    // stored even when `deleteOnly` is set.
    StoreUnstoredEdits();
    return QuenbarModule::SaveSettings(deleteOnly);
}

void QuenbarModuleNotepad::OnCharacter(wxRichTextEvent& event)
{
    // Each typed character stores the whole note, which is how other notepads on it keep up.
    StoreCurrentNote();
    event.Skip();
}

void QuenbarModuleNotepad::OnChoice(wxCommandEvent&)
{
    // The choice has already moved when this event arrives. Going from A to B, the edits are
    // stored under `shownTitle`, still A; as that is not the selected title, StoreInto clears
    // `storing` and the next call really loads B.
    StoreUnstoredEdits();
    ShowCurrentNote();
}

void QuenbarModuleNotepad::OnTool(wxCommandEvent& event)
{
    PellwickWXApp& app = wxGetApp();
    const int id = event.GetId();
    if (id == createToolId) {
        const wxString answer = askTitle();
        // Passing the title selects the new note, whereas OnNotesChanged would keep the current
        // one.
        if (app.CreateNote(answer))
            UpdateNoteList(answer);
    } else if (id == deleteToolId) {
        app.DeleteNote(GetCurrentNoteTitle());
    } else if (id == formatToolId) {
        // Without a selection the format applies to the whole text.
        const wxRichTextRange range = richText->HasSelection()
                                          ? richText->GetSelectionRange()
                                          : wxRichTextRange(0, richText->GetLastPosition() + 1);
        wxRichTextAttr style;
        // Yields only the attributes that the whole range shares; those that differ within it stay
        // unset in the dialog.
        richText->GetStyleForRange(range, style);
        if (!askFormat(style))
            return;
        // The change can be undone and leaves paragraph attributes alone.
        richText->SetStyleEx(range, style,
                             wxRICHTEXT_SETSTYLE_WITH_UNDO | wxRICHTEXT_SETSTYLE_OPTIMIZE |
                                 wxRICHTEXT_SETSTYLE_CHARACTERS_ONLY);
        // Formatting raises no character event, so the note is stored here.
        StoreCurrentNote();
    }
}
