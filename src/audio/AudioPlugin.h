#pragma once

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/string.h>

#include <vector>

class mixerChannel;
class wxWindow;

// One adjustable value of an effect plug-in.
struct pluginParameter {
    enum Kind { Checkbox = 0, Slider = 1, Choice = 2, VstValue = 3 };

    int type = Checkbox;
    wxString label;
    wxString key;
    int controlId = -1;
    wxArrayString choices;
    float max = 0.0f;
    float min = 0.0f;
    float scale = 1.0f;
    float value = 0.0f;
    wxString unit;
    bool resyncOnChange = false;
};

// GetParam's answer for a key no parameter has.
constexpr double kNoPluginParam = -99999999.9;

// An effect on a channel's mixer stream. The channel owns it; destroying it removes the effect.
class audioPlugin : public wxEvtHandler {
public:
    audioPlugin();
    ~audioPlugin() override;

    // Installs the effect on the channel's current mixer stream; false when it can't.
    virtual bool AttachToChannel(mixerChannel *channel) = 0;
    // Re-reads the parameter list from the effect itself.
    virtual void UpdateParams() {}
    // A window holding the effect's own editor, child of `parent`; null when it has none.
    virtual wxWindow *CreateEditor(wxWindow *parent);
    // params[index] changed: bring the effect in line.
    virtual void ApplyParam(int index);
    // The channel's mixer stream was made anew: the effect goes on the new one.
    virtual void StreamReplaced() {}

    double GetParam(const wxString &key) const;
    void SetParam(const wxString &key, double value);
    int GetType() const { return type; }
    wxString GetPath() const { return path; }
    std::vector<pluginParameter> GetParams() const { return params; }
    // The name alone, or the channel's caption, ": " and the name.
    wxString GetCaption(bool nameOnly) const;
    mixerChannel *GetChannel() const { return channel; }

    // The settings window; built with its docking pane when `create` is set and none exists.
    wxWindow *GetSettingsWindow(bool create);
    void OnCheckBox(wxCommandEvent &event);
    void OnSlider(wxCommandEvent &event);
    void OnChoice(wxCommandEvent &event);
    void RefreshSliders();

    // The engine priority of the effect, fixed when it joins its channel's chain: below every effect before
    // it, so that the engine runs the chain in its order whenever an effect is (re)created, also after
    // deletions.
    int ChainPriority();

    std::vector<pluginParameter> params;
    int buttonId = -1;

protected:
    // The index of the first parameter with `key`, or -1.
    int FindParam(const wxString &key) const;
    int FindParamByControl(int id) const;
    pluginParameter MakeBypass() const;

    int type = 0;
    wxString path;
    wxString name;
    mixerChannel *channel = nullptr;
    wxWindow *settingsWindow = nullptr;

private:
    // The channel the priority was given for; another channel gives a new one.
    const mixerChannel *priorityChannel = nullptr;
    int priority = 0;
};

// Nearest whole number, halves away from zero.
int RoundHalfAway(double value);
