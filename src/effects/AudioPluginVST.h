#pragma once

#include "audio/AudioPlugin.h"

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
    // Opens the editor in `window` as soon as it has its X window, and again whenever that changes.
    void EmbedInto(wxWindow *window);
    void CloseEditor();
    // The editor's panel goes (with its settings window): the editor closes first.
    void OnEditorDestroy(wxWindowDestroyEvent &event);
    // Sizes the editor's panel and the settings window to the editor's size.
    void FitEditor();
    void OnEditorTimer(wxTimerEvent &event);
    void EditorTick();

    DWORD dsp = 0;
    HSTREAM dspStream = 0; // the stream the instance runs on
    wxWindow *editor = nullptr;
    unsigned long embeddedWindow = 0; // the X window the editor is open in
    wxTimer editorTimer;
};
