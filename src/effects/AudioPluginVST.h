#pragma once

#include "AudioPlugin.h"

#include <bass.h>

#include <wx/timer.h>

class wxWindow;

// A VST effect from a plug-in file, run on the channel's mixer stream.
class audioPlugin_VST : public audioPlugin {
public:
    explicit audioPlugin_VST(const wxString &file);
    ~audioPlugin_VST() override;

    bool AttachToChannel(mixerChannel *channel) override;
    void UpdateParams() override;
    wxWindow *CreateEditor(wxWindow *parent) override;
    void ApplyParam(int index) override;
    void StreamReplaced() override;

    DWORD GetDsp() const { return dsp; }
    wxWindow *GetEditor() const { return editor; }

private:
    // Appends one VST value parameter per parameter of the instance `handle`.
    void AppendVstParams(DWORD handle);
    void EmbedInto(wxWindow *window);
    void OnEditorTimer(wxTimerEvent &event);

    DWORD dsp = 0;
    HSTREAM dspStream = 0; // the stream the instance runs on
    wxWindow *editor = nullptr;
    wxTimer editorTimer;
};
