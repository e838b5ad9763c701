/*
 * Shows one jingle record in a tabbed dialog and gathers the edits back into a record. The dialog
 * keeps a working copy and passes it to three pages, which hold the user's changes in their own
 * controls, members and preview player. Nothing flows back while the user edits: GetJingleData
 * reads all three pages into the working copy and returns it, so it must be called while the
 * dialog still exists. The mode given to the constructor decides which pages and rows are visible,
 * but all the pages are created in every case because GetJingleData relies on them.
 */
#include "editor/EditorDialog.h"
#include "audio/BassPlayer.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "midi/MidiTrigger.h"
#include "widgets/DialogHotkeySelect.h"
#include "widgets/DialogMidiTriggerSelect.h"
#include "widgets/PanelJingleLayout.h"

#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

wxString HotkeyCaption(const wxString& text)
{
    if (text.empty())
        return _("No hotkey");
    const HotkeyKey key = ParseHotkeyText(text);
    // The modifiers are packed into one bit each: Alt 1, Control 2, Shift 4, Meta 8. Control with
    // Shift gives 2 | 4 = 6.
    const int mask = (key.modifiers.AltDown() ? 1 : 0) | (key.modifiers.ControlDown() ? 2 : 0) |
                     (key.modifiers.ShiftDown() ? 4 : 0) | (key.modifiers.MetaDown() ? 8 : 0);
    return KeyDisplayName(key.keyCode, mask);
}

wxString MidiTriggerCaption(const wxString& text)
{
    // Empty text means that no trigger is assigned, so it is answered before any parsing.
    if (text.empty())
        return _("No midi trigger assigned");
    midiTriggerSpec spec;
    spec.FromString(text);
    return MidiTriggerDisplayText(spec);
}

} // namespace

samplerEditorData::samplerEditorData(wxWindow* parent, qbrJingleData record, int mode)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel"),
      playlistTrack(mode)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    const wxString file =
        record.path.empty() ? _("File") + ": " + _("No audio file loaded") : _("File") + ": " + record.path;
    column->Add(new wxStaticText(this, wxID_ANY, file), 0, wxEXPAND | wxALL, 5);
    column->Add(new wxStaticText(this, wxID_ANY, _("Label") + ":"), 0, wxEXPAND | wxALL, 5);
    labelText = new wxTextCtrl(this, wxID_ANY, record.description, wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE,
                               wxDefaultValidator, "text");
    column->Add(labelText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    column->Add(new wxStaticText(this, wxID_ANY, _("Comment") + ":"), 0, wxEXPAND | wxALL, 5);
    commentText = new wxTextCtrl(this, wxID_ANY, record.comment, wxDefaultPosition, wxSize(-1, 50), wxTE_MULTILINE,
                                 wxDefaultValidator, "text");
    column->Add(commentText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    auto* layoutRow = new wxBoxSizer(wxHORIZONTAL);
    layoutPanel = new qbrPanelJingleLayout(this, record.color, record.font, record.colorLabel, record.customLayout);
    layoutRow->Add(layoutPanel, 1, wxEXPAND, 0);
    column->Add(layoutRow, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    triggerRow = new wxBoxSizer(wxHORIZONTAL);
    triggerRow->Add(new wxStaticText(this, wxID_ANY, _("Hotkey") + ":"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT,
                    5);
    hotkeyButton = new wxButton(this, wxID_ANY, _("No hotkey"));
    triggerRow->Add(hotkeyButton, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    triggerRow->Add(new wxStaticText(this, wxID_ANY, _("MIDI trigger") + ":"), 0,
                    wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    midiTriggerButton = new wxButton(this, wxID_ANY, _("No midi trigger assigned"));
    triggerRow->Add(midiTriggerButton, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
    column->Add(triggerRow, 0, wxEXPAND | wxTOP | wxBOTTOM, 5);
    // Both setters write to the buttons, so they can run only after the buttons have been created.
    SetHotkeyText(record.hotkey);
    SetMidiTriggerText(record.midiTrigger);
    hotkeyButton->Bind(wxEVT_BUTTON, &samplerEditorData::OnHotkeyButton, this);
    midiTriggerButton->Bind(wxEVT_BUTTON, &samplerEditorData::OnMidiTriggerButton, this);
    SetSizer(column);
    column->Fit(this);
    Layout();
    // For a playlist track the layout and trigger rows are hidden, not left out. Their controls
    // and texts still hold the record's values, which GetJingleData copies back unchanged.
    if (playlistTrack == 1) {
        layoutPanel->Disable();
        layoutRow->ShowItems(false);
        hotkeyButton->Disable();
        triggerRow->ShowItems(false);
        Layout();
    }
}

void samplerEditorData::SetHotkeyText(const wxString& text)
{
    // The raw text is kept beside the caption because the record needs the stored form, while the
    // button shows a readable or translated one.
    hotkeyText = text;
    hotkeyButton->SetLabel(HotkeyCaption(text));
}

void samplerEditorData::SetMidiTriggerText(const wxString& text)
{
    midiTriggerText = text;
    midiTriggerButton->SetLabel(MidiTriggerCaption(text));
}

void samplerEditorData::OnHotkeyButton(wxCommandEvent&)
{
    qbrDialogHotkeySelect chooser(this);
    // The hotkey is registered by whoever applies the record, not here.
    if (chooser.ShowModal() == wxID_OK)
        SetHotkeyText(chooser.GetHotkey());
}

void samplerEditorData::OnMidiTriggerButton(wxCommandEvent&)
{
    // The application holds a pointer to this chooser only while it is open. The trigger is read
    // before Destroy, and the pointer is cleared first so that it never refers to a destroyed
    // dialog. On cancel the old trigger stays.
    auto* chooser = new qbrDialogMidiTriggerSelect(this);
    PellwickWXApp& app = wxGetApp();
    app.openMidiTriggerDialog = chooser;
    if (chooser->ShowModal() == wxID_OK)
        SetMidiTriggerText(chooser->GetTrigger());
    app.openMidiTriggerDialog = nullptr;
    chooser->Destroy();
}

samplerEditorDialog::samplerEditorDialog(qbrJingleData record, wxWindow* parent, int playlistTrack)
    : wxDialog(parent, wxID_ANY, _("Editor"), wxDefaultPosition, wxSize(600, 400),
               wxCAPTION | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER)
{
    data = record;
    wxGetApp().Log("samplerEditorDialog: creating editor for " + data.path, 0);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    column->Add(notebook, 1, wxEXPAND | wxALL, 5);
    dataPage = new samplerEditorData(notebook, data, playlistTrack);
    notebook->AddPage(dataPage, _("Data"));
    // The page is built even without an audio file, since GetJingleData takes tempo, looping and
    // fades from it. It is then not added as a tab, and it has to be hidden because it is still a
    // child window of the notebook.
    audioPage = new samplerEditorAudio(notebook, data, playlistTrack);
    if (!data.path.empty()) {
        notebook->AddPage(audioPage, "Audio");
    } else {
        audioPage->Disable();
        audioPage->Hide();
    }
    actionsPage = new samplerEditorActions(notebook, data, playlistTrack);
    // Playlist tracks get no Actions tab, but the page keeps the record's action text so that it
    // survives the edit.
    if (playlistTrack) {
        actionsPage->Hide();
        actionsPage->Disable();
    } else {
        notebook->AddPage(actionsPage, _("Actions"));
    }
    // OK and Cancel have no handlers here; wxDialog's own handling ends the modal loop with the
    // matching id. Since edits stay in the pages, a caller discards them by not asking for the
    // record.
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 5);
    SetSizer(column);
    // Fit replaces the 600 by 400 size given to the base class with the size the contents need,
    // and SetSizeHints makes that the smallest size the user can drag to.
    column->Fit(this);
    column->SetSizeHints(this);
    Layout();
}

qbrJingleData samplerEditorDialog::GetJingleData()
{
    // The player exists for as long as the audio page does, so it needs no null check even when
    // the record has no file.
    bassplayer* player = audioPage->GetPlayer();
    data.tempo = player->GetTempo();
    // Without a stream the player knows neither the gain nor the marks: the record's own stay.
    if (player->IsLoaded()) {
        data.gain = player->GetGain();
        data.pointEnd = static_cast<int64_t>(player->GetCueOut());
        data.pointStart = static_cast<int64_t>(player->GetCueIn());
    }
    data.loop = player->IsLooping();
    data.fadeIn = audioPage->fadeIn;
    data.fadeOut = audioPage->fadeOut;
    // One call fetches colour, font and label colour together; the custom layout flag is read from
    // the panel separately.
    const qbrButtonStyle style = dataPage->layoutPanel->GetLayout();
    data.color = style.colour;
    data.description = dataPage->labelText->GetValue();
    data.comment = dataPage->commentText->GetValue();
    data.font = style.font;
    data.colorLabel = style.labelColour;
    data.customLayout = dataPage->layoutPanel->customLayout;
    data.hotkey = dataPage->hotkeyText;
    data.midiTrigger = dataPage->midiTriggerText;
    data.actions = actionsPage->GetActions();
    return data;
}
