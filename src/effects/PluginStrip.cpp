/*
 * Shows a channel's effect chain as a column of buttons and lets the user add, open and delete
 * effects. Each effect button is tied to its plug-in by the window id kept in the plug-in's
 * `buttonId`; clicks and the delete menu both carry that id, and the handlers search the chain for
 * it. The channel holds the chain, and the panel keeps its buttons in the same order. Adding an
 * effect goes from the chooser through the channel to a new button and then to the settings pane.
 */
#include "effects/PluginStrip.h"

#include "audio/AudioPlugin.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "effects/PluginCatalogue.h"
#include "widgets/LabelWrapper.h"

#include <wx/aui/aui.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>

audioPluginsPanel::audioPluginsPanel(wxWindow *parent, mixerChannel *target)
    : wxPanel(parent, wxWindow::NewControlId(), wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
              "panel"),
      channel(target), sizer(new wxBoxSizer(wxVERTICAL)), addButtonId(wxWindow::NewControlId())
{
    SetSizer(sizer);
    auto *add = new wxButton(this, addButtonId, _("Add plugin"), wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, "button");
    add->SetToolTip(wxString(_("Add a new plugin to channel")) + " ...");
    add->SetCanFocus(false); // keys after a click go to the hotkeys, not to the strip's buttons
    Bind(wxEVT_BUTTON, &audioPluginsPanel::OnButton, this, addButtonId);
    // This button must be in the sizer before the first AddPluginButton call, which inserts in
    // front of the last item.
    sizer->Add(add, 0, wxEXPAND | wxALL, 5);
    for (audioPlugin *plugin : channel->GetPlugins())
        AddPluginButton(plugin);
    sizer->SetSizeHints(this);
    Layout();
}

// Gives the plug-in a fresh id and binds three events to it: the click, the delete command and the
// right click that opens the menu. The channel must already hold the plug-in, since the handlers
// look for the id in the channel's chain.
void audioPluginsPanel::AddPluginButton(audioPlugin *plugin)
{
    plugin->buttonId = wxWindow::NewControlId();
    const wxString name = plugin->GetCaption(true);
    // The name is cut to ten characters before it is escaped, so the cut cannot split an escape;
    // the full name is in the tooltip.
    auto *button = new wxButton(this, plugin->buttonId, EscapeLabel(name.Left(10)) + " ...", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    button->SetToolTip(name);
    button->SetCanFocus(false);
    Bind(wxEVT_BUTTON, &audioPluginsPanel::OnButton, this, plugin->buttonId);
    Bind(wxEVT_MENU, &audioPluginsPanel::OnDeletePlugin, this, plugin->buttonId);
    button->Bind(wxEVT_RIGHT_DOWN, &audioPluginsPanel::OnButtonRightDown, this, plugin->buttonId);
    // The last item is the add button, so the new one lands just above it: with two effects the
    // sizer has three items and the insert position is 2.
    sizer->Insert(sizer->GetItemCount() - 1, button, 0, wxEXPAND | wxALL, 5);
}

void audioPluginsPanel::ShowSettings(audioPlugin *plugin)
{
    wxWindow *window = plugin->GetSettingsWindow(true);
    PellwickWXframeMain *frame = wxGetApp().GetMainWindow();
    if (!window || !frame)
        return;
    frame->auiManager.GetPane(window).Show();
    frame->auiManager.Update();
}

// If the channel refuses the plug-in, nothing on the strip changes. The minimum height is taken
// before the button is added, because SetSizeHints replaces it and the difference is the height
// the window has to gain.
void audioPluginsPanel::AddChosenPlugin(const availablePlugin &entry)
{
    audioPlugin *plugin = CreateAudioPlugin(entry.type, entry.path);
    if (!channel->AddPlugin(plugin))
        return;
    const int before = GetMinSize().y;
    AddPluginButton(plugin);
    sizer->SetSizeHints(this);
    // The window that holds the mixer grows by the new button, so that the strip's fader and meters keep
    // their height (the main window's docking decides for a docked mixer).
    wxWindow *top = wxGetTopLevelParent(this);
    const int grown = GetMinSize().y - before;
    if (top && grown > 0 && top != wxGetApp().GetMainWindow())
        top->SetSize(top->GetSize() + wxSize(0, grown));
    // Lays out each window between the strip and the top-level window, so that the new minimum
    // size takes effect at every level.
    for (wxWindow *w = GetParent(); w && w != top; w = w->GetParent())
        w->Layout();
    ShowSettings(plugin);
}

void audioPluginsPanel::OnButton(wxCommandEvent &event)
{
    if (event.GetId() == addButtonId) {
        const std::vector<availablePlugin> choices = GetPluginChoices();
        if (choices.empty()) {
            ShowAudioMessageBox(wxString(_("No plugins available")) + "!\n" + _("Please check the settings") + "!",
                                "Message", wxOK | wxCENTRE);
        } else {
            wxArrayString names;
            for (const availablePlugin &entry : choices)
                names.Add(entry.name);
            wxSingleChoiceDialog dialog(this, wxString(_("Please choose a plugin to add to the channel")) + "!",
                                        wxString(_("Choose a plugin")) + "!", names);
            dialog.SetSize(300, 400);
            // The names were added in the order of `choices`, so the selected row is also the
            // index into it.
            if (dialog.ShowModal() == wxID_OK && dialog.GetSelection() >= 0)
                AddChosenPlugin(choices[static_cast<size_t>(dialog.GetSelection())]);
        }
    } else {
        for (audioPlugin *plugin : channel->GetPlugins()) {
            if (plugin->buttonId == event.GetId()) {
                ShowSettings(plugin);
                break;
            }
        }
    }
    event.Skip();
}

void audioPluginsPanel::OnButtonRightDown(wxMouseEvent &event)
{
    wxMenu menu;
    // The menu item reuses the id of the button that was clicked, which is how OnDeletePlugin
    // learns which effect is meant.
    menu.Append(event.GetId(), _("Delete plugin"));
    PopupMenu(&menu);
}

void audioPluginsPanel::OnDeletePlugin(wxCommandEvent &event)
{
    const auto &chain = channel->GetPlugins();
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i]->buttonId != event.GetId())
            continue;
        channel->RemovePlugin(i);
        if (wxWindow *button = FindWindow(event.GetId())) {
            sizer->Detach(button);
            button->Destroy();
        }
        sizer->SetSizeHints(this);
        if (GetParent())
            GetParent()->Layout();
        // The chain has changed under the loop, so the search must end here.
        break;
    }
    event.Skip();
}
