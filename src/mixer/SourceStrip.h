// The mixer's column for one source: a module's bus or a hardware input.
#pragma once

#include "app/AlignedTimer.h"

#include <wx/panel.h>

class levelMeterVertical;
class outputVirtual;
class qbrAudioInput;
class qbrFader;
class wxBitmapToggleButton;
class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxMenu;
class wxSlider;
class wxStaticBoxSizer;
class wxStaticText;
class wxToolTip;

class audioMixerPanelSource : public wxPanel {
public:
    audioMixerPanelSource(wxWindow *parent, outputVirtual *source);
    ~audioMixerPanelSource() override;

    void UpdateMeters();
    // The talkover blink runs only while the strip can be seen.
    void FollowShown(bool shown);
    void SyncVolume();
    void UpdateRoutingList();
    void OnScroll(wxScrollEvent &event);
    void OnRoutingCheck(wxCommandEvent &event);
    void OnTalkoverCheck(wxCommandEvent &event);
    void OnTimer(wxTimerEvent &event);
    void OnButton(wxCommandEvent &event);
    void ShowHardwareSettings();
    void DeleteInput();
    // The input shown, or null for a bus.
    qbrAudioInput *Input() const;

    bool shownAvailable = true;
    wxString shownError;
    int idFader, idBalance, idRouting, idTalkover, idBlinkTimer, idSettings, idDeleteInput, idHardwareSettings, idMute;
    wxMenu *menu = nullptr;
    qbrAlignedTimer blinkTimer;
    wxToolTip *balanceTip = nullptr;
    wxStaticBoxSizer *boxSizer = nullptr;
    wxStaticText *deviceLabel = nullptr;
    outputVirtual *source = nullptr;
    wxCheckListBox *routingList = nullptr;
    wxCheckBox *talkoverCheck = nullptr;
    levelMeterVertical *meterRight = nullptr;
    levelMeterVertical *meterLeft = nullptr;
    qbrFader *fader = nullptr;
    wxSlider *balanceSlider = nullptr;
    // The effects' strip of the source; the effects' code puts it into `pluginSlot`.
    wxWindow *pluginStrip = nullptr;
    wxSizer *pluginSlot = nullptr;
    wxBitmapToggleButton *muteToggle = nullptr;
    wxButton *settingsButton = nullptr;

private:
    wxString DisplayName() const;
};
