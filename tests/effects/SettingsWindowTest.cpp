// Effect settings windows and the channel effect strip, in a main window under the test display.
#include "audio/AudioPlugin.h"
#include "GuiTestSupport.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "TestSupport.h"
#include "effects/AudioPluginBass.h"
#include "effects/AudioPluginVST.h"
#include "effects/PluginCatalogue.h"
#include "effects/PluginStrip.h"

#include <bass_vst.h>

#include <gtest/gtest.h>
#include <wx/aui/aui.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// After the test framework: Xlib defines names such as None and Bool as macros.
#include <X11/Xlib.h>

#include <cstdlib>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using guitest::RunUntil;

namespace {

std::string Fixture(const char *variant)
{
    return std::string(QUENBAR_VST_FIXTURES) + "/fixture_" + variant + ".so";
}

// Collects labels depth first, with a text before the texts inside its later siblings. The order
// follows the creation of the controls, which lets a test compare the whole list at once.
std::vector<wxString> Texts(wxWindow *root)
{
    std::vector<wxString> texts;
    for (wxWindow *child : root->GetChildren()) {
        if (auto *text = dynamic_cast<wxStaticText*>(child))
            texts.push_back(text->GetLabel());
        for (const wxString &t : Texts(child))
            texts.push_back(t);
    }
    return texts;
}

// Gives null both when no window has the id and when the window found is of another type, so one
// check covers both.
template <class T> T *Control(wxWindow *window, int id)
{
    return dynamic_cast<T*>(window->FindWindow(id));
}

// Sends a control's event as the toolkit would after a user's change.
void Fire(wxWindow *control, wxEventType type, int value)
{
    // The event carries the value but does not move the control, so tests that read the control
    // afterwards set it first. ProcessEvent runs the handlers before it returns, and results can
    // be checked right away.
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(value);
    control->GetEventHandler()->ProcessEvent(event);
}

// X window of a toolkit window, and the sizes of its X children.
unsigned long XidOf(wxWindow *window)
{
    // Some widgets have no drawing window of their own, so the widget's general window is used as
    // a second choice. The result is 0 when neither exists yet.
    GdkWindow *gdk = window->GTKGetDrawingWindow();
    if (!gdk)
        gdk = gtk_widget_get_window(window->GetHandle());
    return gdk ? GDK_WINDOW_XID(gdk) : 0;
}

std::vector<std::pair<int, int>> XChildren(unsigned long xid)
{
    GdkDisplay *gdkDisplay = gdk_display_get_default();
    Display *display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    // A window that is being made anew may be gone already.
    gdk_x11_display_error_trap_push(gdkDisplay);
    // Its destructor ends the error trap on both ways out of the function. Without the trap, the
    // default handler would end the program on an X error such as a bad window.
    struct Pop {
        GdkDisplay *d;
        ~Pop() { gdk_x11_display_error_trap_pop_ignored(d); }
    } pop{gdkDisplay};
    // Waits until the server has handled the requests sent so far, so that windows just created
    // are in the tree.
    XSync(display, False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<std::pair<int, int>> sizes;
    // A failed query gives an empty list, the same as a window without children.
    if (!XQueryTree(display, xid, &root, &parent, &children, &count))
        return sizes;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A child can disappear between the two requests; it is then left out instead of being
        // reported with unset sizes.
        if (XGetWindowAttributes(display, children[i], &attributes))
            sizes.emplace_back(attributes.width, attributes.height);
    }
    if (children)
        XFree(children);
    return sizes;
}

// Gives each test a shown main window and one started output whose plug-ins can open settings
// panes in it. Message boxes are redirected into boxes, so a test can read them and nothing waits
// for a click.
class SettingsWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        app.InitBass();
        // The handler keeps a pointer to this fixture, so TearDown has to take it out again before
        // the fixture is destroyed.
        SetAudioMessageBox([this](const wxString &message, const wxString &caption, long) {
            boxes.push_back(message + "|" + caption);
        });
        frame = guitest::MakeMainWindow();
        frame->Show();
        output = new qbrAudioOutput("Main out");
        app.m_hardwareOutputs.push_back(output);
        mixerChannelConfig config;
        config.driver = config.uuid = "dummy";
        config.caption = "Main out";
        // A failure here also keeps the test body from running, and TearDown still cleans up.
        ASSERT_TRUE(output->Init(config, true));
    }
    void TearDown() override
    {
        // The outputs go before the main window, because the settings panes of their plug-ins
        // belong to that window's pane manager.
        while (!app.m_hardwareOutputs.empty()) {
            delete app.m_hardwareOutputs.back();
            app.m_hardwareOutputs.pop_back();
        }
        guitest::DestroyMainWindow(frame);
        // Keeps the application from holding a pointer to the destroyed window.
        app.SetMainWindow(nullptr);
        SetAudioMessageBox(nullptr);
    }
    // For a window the manager does not know, this is an empty entry whose IsOk is false. Changes
    // made through the reference take effect on the screen with the next Update.
    wxAuiPaneInfo &Pane(wxWindow *window) { return frame->auiManager.GetPane(window); }
    // Takes the top-level window around the given one, which for a floating pane is the pane's own
    // frame. Needs the import command of ImageMagick; a window without an X id is passed over,
    // while a failing command fails the test.
    void Screenshot(wxWindow *window, const std::string &name)
    {
        wxWindow *top = wxGetTopLevelParent(window);
        const unsigned long xid = XidOf(top);
        if (!xid)
            return;
        const std::string file = testsupport::ArtifactsDir() + "/" + name + ".png";
        const std::string command = "import -window " + std::to_string(xid) + " '" + file + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }

    PellwickWXApp &app = wxGetApp();
    PellwickWXframeMain *frame = nullptr;
    qbrAudioOutput *output = nullptr;
    std::vector<wxString> boxes;
};

TEST_F(SettingsWindows, BuiltInEffectShowsLabelledControls)
{
    auto *echo = new audioPlugin_Bass("echo");
    ASSERT_TRUE(output->AddPlugin(echo));
    // With false the call reports an existing window and creates none. With true it builds the
    // window the first time and returns the same one afterwards, as the next checks show.
    EXPECT_EQ(echo->GetSettingsWindow(false), nullptr) << "nothing is built when not asked";
    EXPECT_EQ(echo->GetSettingsWindow(false), nullptr);
    wxWindow *window = echo->GetSettingsWindow(true);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(echo->GetSettingsWindow(true), window);
    EXPECT_EQ(echo->GetSettingsWindow(false), window);
    EXPECT_EQ(Pane(window).caption, "Main out: Echo");
    EXPECT_TRUE(Pane(window).IsFloating());

    EXPECT_EQ(Texts(window), (std::vector<wxString>{"Bypass Effect:", "Preset:", "Dry Mix:", "Wet Mix:", "Feedback:",
                                                    "Delay (ms):"}));
    struct Case {
        const char *key;
        int min, max, value;
    };
    // Positions are values times scale, rounded: the dry mix of 0.99 with scale 10 is 9.9 and
    // shows as 10, and its limits of -2 and 2 become -20 and 20.
    for (const Case &c : {Case{"drymix", -20, 20, 10}, Case{"feedback", -10, 10, 0}, Case{"delay", 0, 10000, 200}}) {
        SCOPED_TRACE(c.key);
        // Control ids are given out when the window is built, so they are looked up by the
        // parameter's key and not written here as numbers.
        int id = -1;
        for (const pluginParameter &p : echo->params)
            if (p.key == c.key)
                id = p.controlId;
        auto *slider = Control<wxSlider>(window, id);
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->GetMin(), c.min);
        EXPECT_EQ(slider->GetMax(), c.max);
        EXPECT_EQ(slider->GetValue(), c.value);
    }
    // Top row: label, checkbox, a 10-pixel gap, label, choice.
    auto *bypass = Control<wxCheckBox>(window, echo->params[0].controlId);
    ASSERT_NE(bypass, nullptr);
    wxSizer *top = bypass->GetContainingSizer();
    ASSERT_EQ(top->GetItemCount(), 5u);
    EXPECT_TRUE(top->GetItem(2)->IsSpacer());
    EXPECT_EQ(top->GetItem(2)->GetSize().x, 10);
    frame->auiManager.GetPane(window).Show();
    frame->auiManager.Update();
    // Runs the event loop until the pane is really on the screen, so that the picture does not
    // come out empty.
    RunUntil([&] { return window->IsShownOnScreen(); });
    Screenshot(window, "effect-settings-echo");

    // Units: "Ratio" has none.
    auto *comp = new audioPlugin_Bass("comp");
    ASSERT_TRUE(output->AddPlugin(comp));
    const auto texts = Texts(comp->GetSettingsWindow(true));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Gain (dB):"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Ratio:"), texts.end());
}

TEST_F(SettingsWindows, PresetsMoveTheSlidersAndASliderSetsCustom)
{
    auto *echo = new audioPlugin_Bass("echo");
    ASSERT_TRUE(output->AddPlugin(echo));
    wxWindow *window = echo->GetSettingsWindow(true);
    auto *preset = Control<wxChoice>(window, echo->params[1].controlId);
    ASSERT_NE(preset, nullptr);
    // A user's click changes the control before the event is sent, so the test does the same.
    preset->SetSelection(2);
    Fire(preset, wxEVT_CHOICE, 2); // "Many Echoes"
    EXPECT_EQ(echo->GetParam("preset"), 2.0);
    auto slider = [&](const char *key) {
        for (const pluginParameter &p : echo->params)
            if (p.key == key)
                return Control<wxSlider>(window, p.controlId);
        return static_cast<wxSlider *>(nullptr);
    };
    // The preset's values reach the sliders through their scales: feedback 0.7 becomes 7 and delay
    // 0.5 becomes 500.
    EXPECT_EQ(slider("drymix")->GetValue(), 10);
    EXPECT_EQ(slider("feedback")->GetValue(), 7);
    EXPECT_EQ(slider("delay")->GetValue(), 500);
    EXPECT_FALSE(Control<wxCheckBox>(window, echo->params[0].controlId)->GetValue());

    slider("delay")->SetValue(300);
    // The way back divides by the scale, so position 300 becomes a delay of 0.3. Unlike a SetParam
    // call without a settings window, moving a slider also resets the preset, in the stored value
    // and in the choice control.
    Fire(slider("delay"), wxEVT_SLIDER, 300);
    EXPECT_FLOAT_EQ(echo->GetParam("delay"), 0.3f);
    EXPECT_EQ(echo->GetParam("preset"), 0.0) << "a moved slider makes the preset Custom";
    EXPECT_EQ(preset->GetSelection(), 0);

    auto *bypass = Control<wxCheckBox>(window, echo->params[0].controlId);
    bypass->SetValue(true);
    wxCommandEvent tick(wxEVT_CHECKBOX, bypass->GetId());
    tick.SetEventObject(bypass);
    tick.SetInt(1);
    bypass->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(echo->GetParam("bypass"), 1.0);
    EXPECT_EQ(echo->GetFx(), 0u);
}

// A plug-in of its own shows how values and controls meet.
class ValuesPlugin : public audioPlugin {
public:
    // The values lie between control positions on purpose: 0.5 for the checkbox, 1.7 for the
    // choice and 0.99 for the slider. The test can then tell rounding from cutting off. The last
    // parameter is of a type that gets no control.
    ValuesPlugin()
    {
        name = "Values";
        pluginParameter check;
        check.type = pluginParameter::Checkbox;
        check.key = "bypass";
        check.label = "Bypass Effect";
        check.value = 0.5f;
        params.push_back(check);
        pluginParameter choice;
        choice.type = pluginParameter::Choice;
        choice.key = "mode";
        choice.label = "Mode";
        for (const char *item : {"a", "b", "c"})
            choice.choices.Add(item);
        choice.value = 1.7f;
        params.push_back(choice);
        pluginParameter slider;
        slider.type = pluginParameter::Slider;
        slider.key = "mix";
        slider.label = "Mix";
        slider.min = -2;
        slider.max = 2;
        slider.scale = 10;
        slider.value = 0.99f;
        params.push_back(slider);
        pluginParameter hidden;
        hidden.type = pluginParameter::VstValue;
        hidden.key = "vst_0";
        hidden.label = "Hidden";
        params.push_back(hidden);
    }
    bool AttachToChannel(mixerChannel *c) override
    {
        channel = c;
        return true;
    }
    // Records the index instead of changing an effect, which shows which control changes reach the
    // plug-in and in what order.
    void ApplyParam(int index) override { applied.push_back(index); }
    std::vector<int> applied;
};

TEST_F(SettingsWindows, ControlsShowAndStoreValues)
{
    auto *plugin = new ValuesPlugin;
    ASSERT_TRUE(output->AddPlugin(plugin));
    wxWindow *window = plugin->GetSettingsWindow(true);
    auto *check = Control<wxCheckBox>(window, plugin->params[0].controlId);
    auto *choice = Control<wxChoice>(window, plugin->params[1].controlId);
    auto *slider = Control<wxSlider>(window, plugin->params[2].controlId);
    ASSERT_TRUE(check && choice && slider);
    EXPECT_FALSE(check->GetValue()) << "0.5 is not ticked";
    // 1.7 selects item 1, so a choice cuts the fraction off, while the slider below rounds 9.9 up
    // to 10.
    EXPECT_EQ(choice->GetSelection(), 1);
    EXPECT_EQ(slider->GetMin(), -20);
    EXPECT_EQ(slider->GetMax(), 20);
    EXPECT_EQ(slider->GetValue(), 10);
    EXPECT_EQ(plugin->params[3].controlId, -1) << "a VST value has no control";
    const auto texts = Texts(window);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Hidden:"), texts.end());

    wxCommandEvent tick(wxEVT_CHECKBOX, check->GetId());
    tick.SetEventObject(check);
    tick.SetInt(1);
    check->GetEventHandler()->ProcessEvent(tick);
    EXPECT_EQ(plugin->params[0].value, 1.0f);
    Fire(slider, wxEVT_SLIDER, 7);
    EXPECT_FLOAT_EQ(plugin->params[2].value, 0.7f);
    // One entry for the tick and one for the slider. Index 1 is absent: "mode" is a choice but not
    // a preset, so moving the slider leaves it alone.
    EXPECT_EQ(plugin->applied, (std::vector<int>{0, 2}));
    // The top row without a preset has no gap.
    EXPECT_EQ(check->GetContainingSizer()->GetItemCount(), 2u);
}

TEST_F(SettingsWindows, StripButtonsAddAndDelete)
{
    ASSERT_TRUE(output->AddPlugin(new audioPlugin_Bass("echo")));
    ASSERT_TRUE(output->AddPlugin(new audioPlugin_Bass("chorus")));
    auto *strip = new audioPluginsPanel(frame->modulePanel, output);
    std::vector<wxButton *> buttons;
    // The sizer lists the buttons from left to right: one for each effect in chain order, then the
    // button for adding.
    for (wxSizerItem *item : strip->GetSizer()->GetChildren())
        buttons.push_back(dynamic_cast<wxButton*>(item->GetWindow()));
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0]->GetLabel(), "Echo ...");
    EXPECT_EQ(buttons[0]->GetToolTipText(), "Echo");
    // Long names are cut after ten characters, here "Chorus / F", and the tooltip keeps the full
    // name. "Echo" is short and gets the same ending.
    EXPECT_EQ(buttons[1]->GetLabel(), "Chorus / F ...");
    EXPECT_EQ(buttons[1]->GetToolTipText(), "Chorus / Flanger");
    EXPECT_EQ(buttons[2]->GetLabel(), "Add plugin");
    EXPECT_EQ(buttons[2]->GetId(), strip->GetAddButtonId());

    // A click shows the pane; a closed pane comes back with its values.
    audioPlugin *echo = output->GetPlugins()[0];
    Fire(buttons[0], wxEVT_BUTTON, 0);
    wxWindow *window = echo->GetSettingsWindow(false);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(Pane(window).IsShown());
    // Hiding changes the pane's entry alone; Update carries it out. The window continues to exist,
    // and the next click has to bring back this one instead of building another.
    Pane(window).Hide();
    frame->auiManager.Update();
    echo->SetParam("delay", 0.4);
    Fire(buttons[0], wxEVT_BUTTON, 0);
    EXPECT_EQ(echo->GetSettingsWindow(false), window);
    EXPECT_TRUE(Pane(window).IsShown());

    // Deleting: no question; the button and the pane go.
    wxCommandEvent remove(wxEVT_MENU, buttons[0]->GetId());
    strip->GetEventHandler()->ProcessEvent(remove);
    ASSERT_EQ(output->GetPlugins().size(), 1u);
    EXPECT_EQ(output->GetPlugins()[0]->GetPath(), "chorus");
    // The pointer serves as a search key here and is not followed, because the window has gone
    // with its effect.
    EXPECT_FALSE(frame->auiManager.GetPane(window).IsOk());
    // The second button is still used after the first was deleted, and the add button further down
    // as well. Deleting an effect therefore has to leave the other buttons in place rather than
    // rebuild the strip.
    wxCommandEvent removeLast(wxEVT_MENU, buttons[1]->GetId());
    strip->GetEventHandler()->ProcessEvent(removeLast);
    EXPECT_TRUE(output->GetPlugins().empty());
    EXPECT_EQ(strip->GetSizer()->GetItemCount(), 1u) << "Add plugin alone";

    // With nothing in the catalogue, "Add plugin" only says so.
    app.m_bassPlugins.clear();
    app.m_vstPlugins.clear();
    Fire(buttons[2], wxEVT_BUTTON, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No plugins available!\nPlease check the settings!|Message");
    EXPECT_TRUE(output->GetPlugins().empty());
    // The strip was built on the output that TearDown deletes, so it goes first.
    strip->Destroy();
}

TEST_F(SettingsWindows, StoredPaneLayoutComesBack)
{
    auto *reverb = new audioPlugin_Bass("reverb");
    ASSERT_TRUE(output->AddPlugin(reverb));
    ASSERT_TRUE(output->AddPlugin(new audioPlugin_Bass("echo")));
    wxWindow *window = reverb->GetSettingsWindow(true);
    Pane(window).Show().FloatingPosition(40, 50);
    frame->auiManager.Update();
    ASSERT_TRUE(output->SavePlugins("outputs/0/"));
    wxConfigBase *config = wxConfigBase::Get();
    const wxString text = config->Read("/outputs/0/plugins/0/window", wxString());
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(config->HasEntry("/outputs/0/plugins/1/window")) << "no window, no pane text";

    // Removes from the back, so the remaining index stays valid.
    output->RemovePlugin(1);
    output->RemovePlugin(0);
    output->LoadPlugins("/outputs/0");
    ASSERT_EQ(output->GetPlugins().size(), 2u);
    // Asks with false, which builds nothing. A window found here must have been created by
    // LoadPlugins from the stored text.
    wxWindow *restored = output->GetPlugins()[0]->GetSettingsWindow(false);
    ASSERT_NE(restored, nullptr) << "the stored pane text builds the window";
    EXPECT_TRUE(Pane(restored).IsShown());
    EXPECT_EQ(Pane(restored).floating_pos, wxPoint(40, 50));
    EXPECT_EQ(output->GetPlugins()[1]->GetSettingsWindow(false), nullptr);
}

TEST_F(SettingsWindows, VstEditorIsAChildWindowOfThePanel)
{
    auto *gain = new audioPlugin_VST(wxString(Fixture("gain")));
    ASSERT_TRUE(output->AddPlugin(gain));
    wxWindow *window = gain->GetSettingsWindow(true);
    Pane(window).Show();
    frame->auiManager.Update();
    wxWindow *editor = gain->GetEditor();
    ASSERT_NE(editor, nullptr);
    // The test editor asks for 320 x 240 when it opens; the panel follows on the next idle tick.
    EXPECT_TRUE(RunUntil([&] { return editor->GetMinSize() == wxSize(320, 240); }));
    EXPECT_TRUE(RunUntil([&] { return XChildren(XidOf(editor)).size() == 1; }));
    // Read again after the waiting, because the editor's X window can be replaced while it is
    // being set up and an earlier id would then be stale.
    const unsigned long xid = XidOf(editor);
    ASSERT_NE(xid, 0u);
    // The plug-in draws in an X window of its own inside the panel. There must be exactly one, in
    // the size the plug-in asked for.
    EXPECT_EQ(XChildren(xid), (std::vector<std::pair<int, int>>{{320, 240}}));
    const auto texts = Texts(window);
    EXPECT_EQ(texts, (std::vector<wxString>{"Bypass Effect:", "Preset:"})) << "VST values get no controls";
    RunUntil([&] { return window->IsShownOnScreen(); });
    Screenshot(window, "effect-settings-vst-fixture");

    output->RemovePlugin(0);
    // The X window may be gone by now; XChildren traps the error and returns an empty list. A pane
    // that has been removed is accepted as proof just as well.
    EXPECT_TRUE(XChildren(xid).empty() || !frame->auiManager.GetPane(window).IsOk());

    // A plug-in without an editor leaves the editor area empty.
    auto *plain = new audioPlugin_VST(wxString(Fixture("noeditor")));
    ASSERT_TRUE(output->AddPlugin(plain));
    // The window is still built, since bypass and preset do not depend on an editor.
    ASSERT_NE(plain->GetSettingsWindow(true), nullptr);
    EXPECT_EQ(plain->GetEditor(), nullptr);
}

TEST_F(SettingsWindows, DebianEditorIsEmbeddedAtItsSize)
{
    QB_REQUIRE_VST_PLUGINS();
#if defined(__SANITIZE_ADDRESS__)
    // The plug-in's editor draws with OpenGL, whose driver is loaded and unloaded with each context and
    // leaves a few blocks behind that no leak report can name once it is gone. Our own editor hosting is
    // leak-checked by VstEditorIsAChildWindowOfThePanel.
    __lsan::ScopedDisabler driverAllocations;
#endif
    const char *file = "/usr/lib/vst/3BandEQ-vst.so";
    auto *eq = new audioPlugin_VST(file);
    ASSERT_TRUE(output->AddPlugin(eq));
    wxWindow *window = eq->GetSettingsWindow(true);
    Pane(window).Show();
    frame->auiManager.Update();
    wxWindow *editor = eq->GetEditor();
    ASSERT_NE(editor, nullptr);
    BASS_VST_INFO info;
    // Asks the plug-in for its editor size, so the expected numbers come from the installed
    // plug-in and not from this test.
    ASSERT_TRUE(BASS_VST_GetInfo(eq->GetDsp(), &info));
    RunUntil([&] { return window->IsShownOnScreen() && !XChildren(XidOf(editor)).empty(); });
    // Gives the editor time to settle and draw after its window has appeared, before its size is
    // read and the picture is taken.
    guitest::RunFor(std::chrono::milliseconds(300));
    const unsigned long xid = XidOf(editor);
    const auto children = XChildren(xid);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], std::make_pair(int(info.editorWidth), int(info.editorHeight)));
    // The panel's minimum size has to match as well, or the layout could cut off a part of the
    // editor.
    EXPECT_EQ(editor->GetMinSize(), wxSize(int(info.editorWidth), int(info.editorHeight)));
    Screenshot(window, "effect-settings-vst-3bandeq");
    output->RemovePlugin(0);
    EXPECT_FALSE(frame->auiManager.GetPane(window).IsOk());
}

} // namespace
