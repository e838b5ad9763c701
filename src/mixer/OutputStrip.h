// The mixer's column for one hardware output.
#pragma once

#include <wx/panel.h>

class levelMeterVertical;
class qbrAudioOutput;
class qbrFader;
class wxBitmapToggleButton;
class wxMenu;
class wxStaticBoxSizer;
class wxStaticText;

class audioMixerPanelOutput : public wxPanel {
public:
    audioMixerPanelOutput(wxWindow *parent, qbrAudioOutput *output);
    ~audioMixerPanelOutput() override;

    void UpdateMeters();
    void SyncVolume();
    void OnScroll(wxScrollEvent &event);
    void OnButton(wxCommandEvent &event);
    void ShowHardwareSettings();
    void DeleteOutput();

    // The effects' strip of the output; the effects' code puts it into `pluginSlot`.
    wxWindow *pluginStrip = nullptr;
    wxSizer *pluginSlot = nullptr;
    bool shownAvailable = false;
    qbrFader *fader = nullptr;
    int idFader, idRecord, idSettings, idDeleteOutput, idHardwareSettings, idMute;
    wxMenu *menu = nullptr;
    wxStaticBoxSizer *boxSizer = nullptr;
    wxStaticText *deviceLabel = nullptr;
    wxBitmapToggleButton *recordToggle = nullptr;
    wxBitmapToggleButton *muteToggle = nullptr;
    qbrAudioOutput *output = nullptr;
    levelMeterVertical *meterRight = nullptr;
    levelMeterVertical *meterLeft = nullptr;

private:
    // Label, colour, tool tip and controls as the output's state is.
    void ShowState();
    // What ShowState shows, to tell when it changed.
    wxString StateKey() const;
    wxString shownState;
};
