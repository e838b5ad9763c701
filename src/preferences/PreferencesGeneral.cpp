/*
 * Offers the MP3 bitrates in a chooser, starting from the application's current value, and Apply()
 * puts the choice into both the application and the stored configuration.
 */
#include "PreferencesGeneral.h"

#include "app/QuenbarApp.h"

#include <wx/choice.h>
#include <wx/config.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

preferencesPanelGeneral::preferencesPanelGeneral(wxWindow* parent) : preferencesPanel(parent)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Recording options"));
    box->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, _("Bitrate for recording to mp3 files") + ":"), 0, wxALL,
             5);
    // The text itself is stored, not its position, so entries can be added or reordered without
    // changing the meaning of saved settings.
    const wxString bitrates[] = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                 "112", "128", "160", "192", "224", "256", "320"};
    bitrateChoice =
        new wxChoice(box->GetStaticBox(), wxID_ANY, wxDefaultPosition, wxDefaultSize, WXSIZEOF(bitrates), bitrates);
    // A stored bitrate that is not offered leaves the chooser without a selection.
    bitrateChoice->SetSelection(bitrateChoice->FindString(wxGetApp().m_recordingMp3Bitrate, true));
    box->Add(bitrateChoice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    sizer->Add(box, 0, wxEXPAND | wxALL, 5);
    bitrateChoice->Bind(wxEVT_CHOICE, &preferencesPanelGeneral::OnSettingChanged, this);
    SetSizerAndFit(sizer);
    Layout();
}

bool preferencesPanelGeneral::Apply()
{
    wxString bitrate = bitrateChoice->GetStringSelection();
    // Without a selection, as after a stored "100" that matches no entry, 192 is saved.
    if (bitrate.empty())
        bitrate = "192";
    wxGetApp().m_recordingMp3Bitrate = bitrate;
    wxConfigBase* config = wxConfigBase::Get();
    // Keys are relative to the configuration's current path, which other code may have moved, so
    // it is set to the root first.
    config->SetPath("/");
    config->Write("recording_mp3_bitrate", bitrate);
    config->Flush();
    return true;
}

wxWindow* PrefsPageGeneral::CreateWindow(wxWindow* parent)
{
    return new preferencesPanelGeneral(parent);
}
