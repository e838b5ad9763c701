/*
 * Default answers to the mixer's questions, using modal wxWidgets windows; both are replaceable
 * function objects.
 */
#include "MixerPrompts.h"

#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

std::function<int(const wxString &, const wxString &, long)> MixerPrompts::ask =
    [](const wxString &message, const wxString &caption, long style) { return wxMessageBox(message, caption, style); };

std::function<wxString(wxWindow *)> MixerPrompts::recordingFile = [](wxWindow *parent) {
    // Has no parent check of its own; cancelling yields an empty string, which callers take as no
    // recording.
    wxFileDialog dialog(parent, _("Give filename for recording ..."), "../recordings", wxEmptyString,
                        "Wave-Audio|*.wav|MP3-File|*.mp3", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    dialog.SetFilterIndex(0);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath() : wxString();
};
