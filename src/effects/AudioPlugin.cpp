/*
 * Holds what the effect plug-ins have in common: a list of parameters, a place in a channel's
 * effect chain and a settings window built from that list. A change in a control is looked up by
 * control id, written to the parameter in its real unit and passed to ApplyParam, which a derived
 * class overrides to reach the sound engine. SetParam takes the same path without a control. The
 * window is built on the first request and kept in settingsWindow, whose null state means that no
 * controls exist yet.
 */
#include "audio/AudioPlugin.h"

#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <wx/aui/aui.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3. A plain cast would cut: 0.7f times
// 10 is slightly below 7 and would become 6.
int RoundHalfAway(double value)
{
    return static_cast<int>(std::round(value));
}

audioPlugin::audioPlugin() : name("undefined plugin") {}

audioPlugin::~audioPlugin()
{
    // The docking manager must let go of the pane before the window is destroyed, or it would keep
    // a pointer to a dead window. Derived destructors have already run here, so nothing of theirs
    // can be called by this teardown.
    if (settingsWindow) {
        PellwickWXframeMain *frame = wxTheApp ? wxGetApp().GetMainWindow() : nullptr;
        if (frame) {
            frame->auiManager.DetachPane(settingsWindow);
            frame->auiManager.Update();
        }
        wxWindow *window = settingsWindow;
        settingsWindow = nullptr;
        window->Destroy();
    }
}

wxWindow *audioPlugin::CreateEditor(wxWindow *)
{
    return nullptr;
}

// Does nothing here; a derived class sends the parameter at this index to the engine.
void audioPlugin::ApplyParam(int) {}

int audioPlugin::FindParam(const wxString &key) const
{
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].key == key)
            return static_cast<int>(i);
    return -1;
}

// Control ids are handed out while GetSettingsWindow builds the controls, so this lookup is
// meaningful only for events of that window.
int audioPlugin::FindParamByControl(int id) const
{
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].controlId == id)
            return static_cast<int>(i);
    return -1;
}

pluginParameter audioPlugin::MakeBypass() const
{
    pluginParameter p;
    p.type = pluginParameter::Checkbox;
    p.label = _("Bypass Effect");
    p.key = "bypass";
    p.value = 0.0f;
    return p;
}

// A missing key gives kNoPluginParam instead of zero, since zero is a normal value.
double audioPlugin::GetParam(const wxString &key) const
{
    const int index = FindParam(key);
    if (index < 0)
        return kNoPluginParam;
    return params[static_cast<size_t>(index)].value;
}

// Stores the value without checking it against min and max, then applies it. An unknown key
// changes nothing, and an open window's slider is not moved.
void audioPlugin::SetParam(const wxString &key, double value)
{
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].key == key) {
            params[i].value = static_cast<float>(value);
            ApplyParam(static_cast<int>(i));
        }
    }
}

wxString audioPlugin::GetCaption(bool nameOnly) const
{
    if (nameOnly || !channel)
        return name;
    return channel->GetCaption() + ": " + name;
}

// Gives each plug-in one less than the one before it, so a freshly filled chain of three gets 0,
// -1 and -2. BASS runs higher priorities first, which keeps the chain order. The result is
// remembered per channel, so an effect that is taken off and set again returns to its old place.
int audioPlugin::ChainPriority()
{
    if (!channel)
        return 0;
    if (priorityChannel == channel)
        return priority;
    // When this plug-in is not in the list, find gives the end, and the element before the end is
    // the last plug-in. An empty list has no such element, hence the test against begin.
    const auto &chain = channel->GetPlugins();
    const auto it = std::find(chain.begin(), chain.end(), this);
    // Not in the chain yet: it is being attached and goes after the last one.
    audioPlugin *before = it == chain.begin() ? nullptr : *(it - 1);
    priority = before ? before->ChainPriority() - 1 : 0;
    priorityChannel = channel;
    return priority;
}

// With create false this only reports the present window, which may be null. Without a main frame
// nothing is built, and a later call tries again.
wxWindow *audioPlugin::GetSettingsWindow(bool create)
{
    if (settingsWindow || !create)
        return settingsWindow;
    PellwickWXframeMain *frame = wxTheApp ? wxGetApp().GetMainWindow() : nullptr;
    if (!frame)
        return nullptr;
    wxWindow *area = frame->modulePanel ? static_cast<wxWindow *>(frame->modulePanel) : frame;
    auto *panel = new wxPanel(area, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto *mainSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(mainSizer);

    if (!params.empty()) {
        auto *top = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                                "panel");
        auto *topSizer = new wxBoxSizer(wxHORIZONTAL);
        top->SetSizer(topSizer);
        auto *area2 = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                           wxHSCROLL | wxVSCROLL, "panel");
        area2->SetScrollRate(0, 1);
        auto *grid = new wxFlexGridSizer(2, 5, 2);
        grid->AddGrowableCol(1);
        area2->SetSizer(grid);
        mainSizer->Add(top, 0, wxEXPAND | wxALL, 5);
        mainSizer->Add(new wxStaticLine(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL,
                                        "staticLine"),
                       0, wxEXPAND, 0);
        mainSizer->Add(area2, 0, wxEXPAND | wxALL, 5);

        for (pluginParameter &p : params) {
            // Values of this type get no row; a plug-in of type 1 can offer its own editor below
            // instead.
            if (p.type == pluginParameter::VstValue)
                continue;
            wxString text = p.label;
            if (!p.unit.empty())
                text += " (" + p.unit + ")";
            text += ":";
            const bool inTop = p.key == "preset" || p.key == "bypass";
            wxWindow *holder = inTop ? static_cast<wxWindow *>(top) : area2;
            wxSizer *target = inTop ? static_cast<wxSizer *>(topSizer) : grid;
            // A label and its control make two items, so the gap comes before the second pair and
            // not before the first.
            if (inTop && topSizer->GetItemCount() > 1)
                topSizer->AddSpacer(10);
            target->Add(new wxStaticText(holder, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText"),
                        0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
            if (p.type == pluginParameter::Checkbox) {
                auto *box = new wxCheckBox(holder, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                           wxDefaultValidator, "check");
                box->SetValue(p.value == 1.0f);
                p.controlId = box->GetId();
                box->Bind(wxEVT_CHECKBOX, &audioPlugin::OnCheckBox, this, p.controlId);
                target->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
            } else if (p.type == pluginParameter::Slider) {
                // wxSlider knows whole numbers only, so value and range are multiplied by scale. A
                // volume of 1 in the range 0 to 2 with scale 100 stands at 100 between 0 and 200.
                auto *slider = new wxSlider(holder, wxID_ANY, RoundHalfAway(double(p.value) * p.scale),
                                            RoundHalfAway(double(p.min) * p.scale),
                                            RoundHalfAway(double(p.max) * p.scale), wxDefaultPosition,
                                            wxSize(150, -1), wxSL_HORIZONTAL | wxSL_LABELS, wxDefaultValidator,
                                            "slider");
                p.controlId = slider->GetId();
                slider->Bind(wxEVT_SLIDER, &audioPlugin::OnSlider, this, p.controlId);
                target->Add(slider, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 2);
            } else if (p.type == pluginParameter::Choice) {
                auto *choice = new wxChoice(holder, wxID_ANY, wxDefaultPosition, wxDefaultSize, p.choices, 0,
                                            wxDefaultValidator, "choice");
                choice->SetSelection(static_cast<int>(p.value));
                p.controlId = choice->GetId();
                choice->Bind(wxEVT_CHOICE, &audioPlugin::OnChoice, this, p.controlId);
                target->Add(choice, 1, wxALIGN_CENTER_VERTICAL | wxALL, 2);
            }
        }
        grid->FitInside(area2);
        grid->SetSizeHints(area2);
    }

    if (type == 1) {
        auto *editorArea = new wxScrolledWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                wxHSCROLL | wxVSCROLL, "panel");
        editorArea->SetScrollRate(1, 1);
        auto *editorSizer = new wxBoxSizer(wxHORIZONTAL);
        editorArea->SetSizer(editorSizer);
        mainSizer->Add(editorArea, 0, 0, 0);
        // A null editor is allowed and leaves the area empty.
        if (wxWindow *editor = CreateEditor(editorArea))
            editorSizer->Add(editor, 0, 0, 0);
        editorSizer->SetSizeHints(editorArea);
    }

    mainSizer->SetSizeHints(panel);
    panel->Layout();

    wxAuiPaneInfo info;
    // The pane starts floating; direction and layer count once it is docked. Adding it does not
    // show it by itself: the manager needs an Update afterwards.
    info.DefaultPane()
        .Direction(wxAUI_DOCK_RIGHT)
        .Layer(1)
        .Caption(GetCaption(false))
        .Float()
        .Resizable()
        .Gripper();
    frame->auiManager.AddPane(panel, info);
    // Set last, so code reached through CreateEditor still sees a null settingsWindow.
    settingsWindow = panel;
    return settingsWindow;
}

void audioPlugin::OnCheckBox(wxCommandEvent &event)
{
    const int index = FindParamByControl(event.GetId());
    if (index < 0)
        return;
    params[static_cast<size_t>(index)].value = event.IsChecked() ? 1.0f : 0.0f;
    ApplyParam(index);
}

void audioPlugin::OnSlider(wxCommandEvent &event)
{
    const int index = FindParamByControl(event.GetId());
    if (index < 0)
        return;
    pluginParameter &p = params[static_cast<size_t>(index)];
    // Reverses the scaling of the slider: position 150 with scale 100 is stored as 1.5.
    p.value = static_cast<float>(event.GetInt() / double(p.scale));
    ApplyParam(index);
}

void audioPlugin::OnChoice(wxCommandEvent &event)
{
    const int index = FindParamByControl(event.GetId());
    if (index < 0)
        return;
    const bool resync = params[static_cast<size_t>(index)].resyncOnChange;
    params[static_cast<size_t>(index)].value = static_cast<float>(event.GetSelection());
    ApplyParam(index);
    // ApplyParam may have rewritten other parameters, as a preset does, and the sliders must
    // follow them.
    if (resync)
        RefreshSliders();
}

// Copies values from the parameters to the sliders, never back. Setting a wxSlider from code sends
// no slider event, so this does not run OnSlider again.
void audioPlugin::RefreshSliders()
{
    if (!settingsWindow)
        return;
    for (const pluginParameter &p : params) {
        if (p.key == "bypass" || p.key == "preset" || p.type != pluginParameter::Slider)
            continue;
        if (auto *slider = dynamic_cast<wxSlider*>(settingsWindow->FindWindow(p.controlId)))
            slider->SetValue(RoundHalfAway(double(p.value) * p.scale));
    }
}
