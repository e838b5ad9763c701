/*
 * Runs a VST plug-in through BASS_VST and places its own editor in the settings window. The
 * constructor loads the file briefly to learn its programs and parameters; AttachToChannel then
 * makes the instance that processes sound. The editor needs a native X window, which can appear
 * late or change when the pane is docked, so a timer keeps comparing it with embeddedWindow and
 * embeds again on a difference. Calls that touch the editor run inside an X error trap.
 */
#include "effects/AudioPluginVST.h"

#include "audio/AudioHelpers.h"
#include "window/MainFrame.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"

#include <bass_vst.h>

#include <algorithm>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <wx/aui/aui.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace {

// Milliseconds between two EditorTick calls while an editor exists.
constexpr int kEditorIdleMs = 50;

// The path as the engine takes it; a path that cannot be converted gives an empty text.
wxCharBuffer FileText(const wxString &path)
{
    wxCharBuffer text = path.utf8_str();
    return text.data() ? text : wxCharBuffer("");
}

} // namespace

audioPlugin_VST::audioPlugin_VST(const wxString &file)
{
    name = _("VST");
    type = 1;
    path = file;
    params.push_back(MakeBypass());
    // Channel 0 loads the plug-in without a stream, just to read its lists. If that fails, bypass
    // remains the only parameter.
    const DWORD temp = BASS_VST_ChannelSetDSP(0, FileText(path).data(), 0, 0);
    if (!temp)
        return;
    pluginParameter preset;
    preset.type = pluginParameter::Choice;
    preset.label = _("Preset");
    preset.key = "preset";
    preset.resyncOnChange = false;
    for (int i = 0; i < BASS_VST_GetProgramCount(temp); ++i) {
        const char *program = BASS_VST_GetProgramName(temp, i);
        preset.choices.Add(wxString::FromUTF8(program ? program : ""));
    }
    if (!preset.choices.empty())
        params.push_back(preset);
    AppendVstParams(temp);
    BASS_VST_ChannelRemoveDSP(0, temp);
    editorTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &audioPlugin_VST::OnEditorTimer, this, editorTimer.GetId());
}

audioPlugin_VST::~audioPlugin_VST()
{
    // The editor must close while dsp is still valid, so this comes before the instance is
    // removed.
    CloseEditor();
    // The panel goes with the settings window, after this part of the plug-in: it must not call back.
    if (editor)
        editor->Unbind(wxEVT_DESTROY, &audioPlugin_VST::OnEditorDestroy, this);
    editor = nullptr;
    if (dsp) {
        BASS_VST_ChannelRemoveDSP(dspStream, dsp);
        dsp = 0;
    }
}

// The key carries the engine's own index, so a skipped parameter does not shift the others: if
// number 1 cannot be read, the keys are "vst_0" and "vst_2". Values run from 0 to 1.
void audioPlugin_VST::AppendVstParams(DWORD handle)
{
    const int count = BASS_VST_GetParamCount(handle);
    for (int i = 0; i < count; ++i) {
        BASS_VST_PARAM_INFO info;
        if (!BASS_VST_GetParamInfo(handle, i, &info))
            continue;
        pluginParameter p;
        p.type = pluginParameter::VstValue;
        p.key = wxString::Format("vst_%d", i);
        p.label = wxString::FromUTF8(info.name);
        const wxString unit = wxString::FromUTF8(info.unit);
        if (!unit.empty())
            p.label += " (" + unit + ")";
        p.min = 0.0f;
        p.max = 1.0f;
        p.value = BASS_VST_GetParam(handle, i);
        params.push_back(p);
    }
}

bool audioPlugin_VST::AttachToChannel(mixerChannel *target)
{
    channel = target;
    const HSTREAM stream = channel->GetMixerStream();
    dsp = BASS_VST_ChannelSetDSP(stream, FileText(path).data(), 0, ChainPriority());
    if (dsp) {
        dspStream = stream;
        BASS_VST_INFO info;
        // The name reported by the plug-in replaces the general "VST" from the constructor.
        if (BASS_VST_GetInfo(dsp, &info))
            name = wxString::FromUTF8(info.effectName);
        return true;
    }
    wxString text = wxString(_("Could not add VST plugin")) + "!";
    if (wxFileName::FileExists(path))
        text += "\n(" + GetLastBassErrorText() + ")";
    else
        text += "\n" + wxString(_("File at")) + " " + path + " " + _("not found") + ".";
    text += "\n" + path;
    ShowAudioMessageBox(text, "Message", wxOK | wxCENTRE);
    return false;
}

void audioPlugin_VST::StreamReplaced()
{
    if (!channel || !dsp || dspStream == channel->GetMixerStream())
        return;
    // The instance goes to the new stream with every value it had.
    UpdateParams();
    const bool hadEditor = editor != nullptr;
    CloseEditor();
    BASS_VST_ChannelRemoveDSP(dspStream, dsp);
    dsp = 0;
    dspStream = 0;
    const HSTREAM stream = channel->GetMixerStream();
    if (!stream)
        return;
    dsp = BASS_VST_ChannelSetDSP(stream, FileText(path).data(), 0, ChainPriority());
    if (!dsp)
        return;
    dspStream = stream;
    // The order of the list matters. Bypass and preset come before the single values, so the
    // values overwrite what selecting a program has loaded.
    for (size_t i = 0; i < params.size(); ++i)
        ApplyParam(static_cast<int>(i));
    // CloseEditor leaves the panel and the editor pointer alone, so the new instance can use the
    // same panel.
    if (hadEditor)
        EmbedInto(editor);
}

// Reads the values of the running instance back into the parameters. Only the VST values are
// replaced; they go to the end again, so bypass and preset keep their positions.
void audioPlugin_VST::UpdateParams()
{
    if (!dsp)
        return;
    params.erase(std::remove_if(params.begin(), params.end(),
                                [](const pluginParameter &p) { return p.type == pluginParameter::VstValue; }),
                 params.end());
    AppendVstParams(dsp);
}

namespace {

// The X window of a realised toolkit window, made a real X window; 0 when there is none yet.
unsigned long NativeWindow(wxWindow *window, Display **display)
{
    // An unrealised widget has no window to embed into. The display is written only on success, so
    // callers must test the result before using it.
    GtkWidget *widget = window->GetHandle();
    if (!widget || !gtk_widget_get_realized(widget))
        return 0;
    GdkWindow *gdkWindow = window->GTKGetDrawingWindow();
    if (!gdkWindow)
        gdkWindow = gtk_widget_get_window(widget);
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow) || !gdk_window_ensure_native(gdkWindow))
        return 0;
    *display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdkWindow));
    return GDK_WINDOW_XID(gdkWindow);
}

// X errors of a plug-in's editor (a window that went with its parent, say) must not end the program.
class XErrorTrap {
public:
    // A null m_display also records that nothing was pushed, so the destructor pops only what this
    // object pushed. On a display other than X11 the trap does nothing.
    XErrorTrap() : m_display(gdk_display_get_default())
    {
        if (m_display && GDK_IS_X11_DISPLAY(m_display))
            gdk_x11_display_error_trap_push(m_display);
        else
            m_display = nullptr;
    }
    ~XErrorTrap()
    {
        if (m_display)
            gdk_x11_display_error_trap_pop_ignored(m_display);
    }

private:
    GdkDisplay *m_display;
};

} // namespace

// Stops the timer and detaches the plug-in's editor; calling it again does no harm. The panel
// itself stays.
void audioPlugin_VST::CloseEditor()
{
    editorTimer.Stop();
    if (dsp && embeddedWindow) {
        XErrorTrap trap;
        BASS_VST_EmbedEditor(dsp, nullptr, 0);
    }
    embeddedWindow = 0;
}

void audioPlugin_VST::EmbedInto(wxWindow *window)
{
    // The docking manager moves the settings window into frames of its own, and a window that moves
    // gets a new X window: the editor follows it from the idle timer.
    embeddedWindow = 0;
    editorTimer.Start(kEditorIdleMs);
    Display *display = nullptr;
    // Embeds at once when the window is ready; otherwise the timer does it later. Clearing
    // embeddedWindow above makes EditorTick treat any window as new.
    if (window->IsShownOnScreen() && NativeWindow(window, &display))
        EditorTick();
}

wxWindow *audioPlugin_VST::CreateEditor(wxWindow *parent)
{
    BASS_VST_INFO info;
    if (!dsp || !BASS_VST_GetInfo(dsp, &info) || !info.hasEditor)
        return nullptr;
    auto *panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition,
                              wxSize(static_cast<int>(info.editorWidth), static_cast<int>(info.editorHeight)));
    // Set before EmbedInto, because EditorTick works on this member and not on the window passed
    // in.
    editor = panel;
    panel->Bind(wxEVT_DESTROY, &audioPlugin_VST::OnEditorDestroy, this);
    EmbedInto(panel);
    return panel;
}

void audioPlugin_VST::OnEditorDestroy(wxWindowDestroyEvent &event)
{
    // Destroy events travel up from child windows too, so only the panel's own event may close the
    // editor.
    if (editor && event.GetEventObject() == editor) {
        CloseEditor();
        editor = nullptr;
    }
    event.Skip();
}

void audioPlugin_VST::FitEditor()
{
    BASS_VST_INFO info;
    if (!editor || !BASS_VST_GetInfo(dsp, &info))
        return;
    const wxSize size(static_cast<int>(info.editorWidth), static_cast<int>(info.editorHeight));
    // An unchanged size ends here, which spares the whole window a new layout.
    if (editor->GetMinSize() == size)
        return;
    editor->SetMinSize(size);
    editor->SetSize(size);
    // The scrolled area and the settings window make room for the editor's size.
    for (wxWindow *w = editor->GetParent(); w; w = w->GetParent()) {
        if (wxSizer *sizer = w->GetSizer())
            sizer->SetSizeHints(w);
        w->Layout();
        if (w == settingsWindow)
            break;
    }
    PellwickWXframeMain *frame = wxTheApp ? wxGetApp().GetMainWindow() : nullptr;
    if (!settingsWindow || !frame)
        return;
    wxAuiPaneInfo &pane = frame->auiManager.GetPane(settingsWindow);
    if (!pane.IsOk())
        return;
    const wxSize best = settingsWindow->GetBestSize();
    pane.BestSize(best).MinSize(best);
    wxWindow *top = wxGetTopLevelParent(settingsWindow);
    // A floating pane lives in a frame of its own that must be resized directly. For a docked pane
    // the manager distributes the space again.
    if (pane.IsFloating() && top && top != frame) {
        top->SetClientSize(best);
        top->Layout();
    } else {
        frame->auiManager.Update();
    }
}

void audioPlugin_VST::OnEditorTimer(wxTimerEvent &)
{
    EditorTick();
}

// Does one of two jobs per call: embeds the editor when the panel has a new X window, or gives the
// embedded editor its idle time. A hidden panel counts as window 0, which never causes embedding,
// while an editor already embedded still gets its idle calls.
void audioPlugin_VST::EditorTick()
{
    if (!dsp || !editor)
        return;
    Display *display = nullptr;
    const unsigned long window = editor->IsShownOnScreen() ? NativeWindow(editor, &display) : 0;
    if (window && window != embeddedWindow) {
        XErrorTrap trap;
        // Makes the X server work off pending requests, so that a window just created exists there
        // before the plug-in uses it.
        gdk_display_sync(gdk_display_get_default());
        BASS_VST_EmbedEditor(dsp, display, window);
        embeddedWindow = window;
        FitEditor();
        return;
    }
    if (!embeddedWindow)
        return;
    bool resized = false;
    {
        // The block ends the trap before FitEditor, so only errors from the plug-in's idle call
        // are swallowed.
        XErrorTrap trap;
        resized = BASS_VST_EditorIdle(dsp) != FALSE;
    }
    if (resized)
        FitEditor();
}

void audioPlugin_VST::ApplyParam(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= params.size() || !dsp)
        return;
    const pluginParameter &p = params[static_cast<size_t>(index)];
    if (p.key == "bypass") {
        BASS_VST_SetBypass(dsp, p.value == 1.0f);
    } else if (p.key == "preset") {
        // The choice has no "Custom" entry here, so its position is the program number itself.
        BASS_VST_SetProgram(dsp, RoundHalfAway(p.value));
    } else if (p.key.StartsWith("vst_")) {
        // The number after "vst_" is the engine's index, whatever the position in params: "vst_12"
        // sets parameter 12.
        long n = 0;
        if (p.key.Mid(4).ToLong(&n))
            BASS_VST_SetParam(dsp, static_cast<int>(n), p.value);
    }
}
