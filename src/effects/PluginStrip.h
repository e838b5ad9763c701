#pragma once

#include <wx/panel.h>

class audioPlugin;
struct availablePlugin;
class mixerChannel;
class wxBoxSizer;

// The column of effect buttons of one mixer strip: one button per effect of the channel's chain, in
// chain order, and "Add plugin" below them.
class audioPluginsPanel : public wxPanel {
public:
    audioPluginsPanel(wxWindow *parent, mixerChannel *channel);

    void AddPluginButton(audioPlugin *plugin);
    // Creates the chosen effect, attaches it to the channel and shows its button and settings.
    void AddChosenPlugin(const availablePlugin &entry);
    void OnButton(wxCommandEvent &event);
    void OnButtonRightDown(wxMouseEvent &event);
    void OnDeletePlugin(wxCommandEvent &event);

    int GetAddButtonId() const { return addButtonId; }

private:
    // Shows the plug-in's settings pane, built on first demand.
    void ShowSettings(audioPlugin *plugin);

    mixerChannel *channel;
    wxBoxSizer *sizer;
    int addButtonId;
};
