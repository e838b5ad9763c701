/*
 * Runs a sampler button: a panel that draws its own title, remaining time, trigger names and icons
 * and drives one bassplayer. LoadFile takes a qbrJingleData, renews the hotkey and MIDI
 * registrations, loads the file and has the layout methods set colours and places. Clicks and
 * hotkeys end in Trigger, which starts, pauses, rewinds or stops the player and then runs the
 * button's actions. The player reports back through EVT_BASSPLAYER events, which reset the look.
 * PreloadFiles probes and opens many files beforehand; a stream belongs to its qbrButtonPreload
 * until LoadFile takes it over.
 */
#include "jingles/ButtonController.h"

#include "audio/AudioHelpers.h"
#include "audio/AudioTrack.h"
#include "audio/BassPlayer.h"
#include "window/Hotkey.h"
#include "window/MainFrame.h"
#include "show/PlaylistsAndNotes.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonPage.h"
#include "tracks/Import.h"
#include "midi/MidiTrigger.h"
#include "widgets/LabelWrapper.h"

#include <bass.h>
#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <map>
#include <string>

wxIMPLEMENT_DYNAMIC_CLASS(qbrButtonController, wxPanel);
wxIMPLEMENT_DYNAMIC_CLASS(qbrButtonControllerBlind, wxPanel);

// Timer and menu entries accept any id because the ids are reserved per button at run time;
// OnTimer compares the id itself.
wxBEGIN_EVENT_TABLE(qbrButtonController, wxPanel)
    EVT_LEFT_DOWN(qbrButtonController::OnLeftDown)
    EVT_LEFT_UP(qbrButtonController::OnLeftUp)
    EVT_RIGHT_DOWN(qbrButtonController::OnContextMenu)
    EVT_MOTION(qbrButtonController::OnMotion)
    EVT_MOUSE_CAPTURE_LOST(qbrButtonController::OnMouseCaptureLost)
    EVT_MENU(wxID_ANY, qbrButtonController::OnMenu)
    EVT_TIMER(wxID_ANY, qbrButtonController::OnTimer)
    EVT_COMMAND(wxID_ANY, EVT_BASSPLAYER, qbrButtonController::OnPlayerEvent)
    EVT_SIZE(qbrButtonController::OnSize)
    EVT_PAINT(qbrButtonController::OnPaint)
wxEND_EVENT_TABLE()

namespace {

// The bitmaps of the icon provider, fetched once each: a show has thousands of buttons. Never destroyed,
// as statics go after the toolkit.
wxBitmap Icon(const char* id)
{
    static auto* icons = new std::map<std::string, wxBitmap>;
    auto found = icons->find(id);
    if (found != icons->end())
        return found->second;
    const wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER);
    // A bitmap the provider could not deliver is not kept, so the next call asks for it again.
    if (bitmap.IsOk())
        icons->emplace(id, bitmap);
    return bitmap;
}

// Shared by all buttons for the info row, and for a title whose own font is not valid. Held by a
// pointer that is never deleted, for the same reason as the icons.
const wxFont& InfoFont()
{
    static const wxFont* font = new wxFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return *font;
}

// Space around each part of a button.
constexpr int kBorder = 5;

} // namespace

// Treats the text as a control label, so "&Play" becomes "Play" and "R&&B" becomes "R&B". Titles
// go through SetLabelText instead, which keeps each character.
void qbrButtonText::SetLabel(const wxString& label)
{
    SetLabelText(wxControl::RemoveMnemonics(label));
}

void qbrButtonText::SetLabelText(const wxString& newText)
{
    // Unchanged text causes no repaint, which matters as the remaining time is set over and over.
    if (newText == text)
        return;
    text = newText;
    Changed();
}

// The counterpart of SetLabel, hence escaped; GetLabelText is the one to use for the plain text.
wxString qbrButtonText::GetLabel() const
{
    return EscapeLabel(text);
}

void qbrButtonText::SetForegroundColour(const wxColour& newColour)
{
    colour = newColour;
    Changed();
}

void qbrButtonText::SetFont(const wxFont& newFont)
{
    font = newFont;
    Changed();
}

wxSize qbrButtonText::TextSize() const
{
    if (text.empty())
        return wxSize(0, 0);
    const wxFont& measured = font.IsOk() ? font : InfoFont();
    // Measuring is repeated only when text or font differ from the last time; a negative width
    // marks a size not measured yet.
    if (measuredSize.x < 0 || measuredText != text || measuredFont != measured) {
        int w = 0, h = 0;
        owner->GetTextExtent(text, &w, &h, nullptr, nullptr, &measured);
        measuredText = text;
        measuredFont = measured;
        measuredSize = wxSize(w, h);
    }
    return measuredSize;
}

void qbrButtonText::Draw(wxDC& dc) const
{
    if (!shown || text.empty() || rect.IsEmpty())
        return;
    dc.SetFont(font.IsOk() ? font : InfoFont());
    dc.SetTextForeground(colour.IsOk() ? colour : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    // Text larger than its rectangle is cut off there and cannot run into the neighbouring parts.
    wxDCClipper clip(dc, rect);
    if (centred)
        dc.DrawLabel(text, rect, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
    else
        dc.DrawText(text, rect.GetTopLeft());
}

void qbrButtonIcon::SetBitmap(const wxBitmap& newBitmap)
{
    bitmap = newBitmap;
    Changed();
}

void qbrButtonIcon::Draw(wxDC& dc) const
{
    if (shown && bitmap.IsOk() && !rect.IsEmpty())
        dc.DrawBitmap(bitmap, rect.GetTopLeft(), true);
}

void qbrButtonPart::Show(bool show)
{
    if (shown == show)
        return;
    shown = show;
    Changed();
}

// A part has no window of its own, so a change repaints the whole button.
void qbrButtonPart::Changed()
{
    if (owner)
        owner->Refresh();
}

namespace {

// Hotkeys and MIDI triggers hold only the window of a button.
void TriggerFromHotkey(wxWindow* button)
{
    // The cast is unchecked: the hook may be called with button windows only. As shift is false, a
    // hotkey stops or rewinds a playing button but never pauses it.
    static_cast<qbrButtonController*>(button)->Trigger(false);
}

} // namespace

// Needed for wxIMPLEMENT_DYNAMIC_CLASS. It reserves no ids and builds no player or parts; the
// destructor recognises such an object by a feedbackTimerId of -1.
qbrButtonController::qbrButtonController() = default;

qbrButtonController::qbrButtonController(wxWindow* parent, int id, outputVirtual* bus_)
    : wxPanel(parent, id, wxDefaultPosition, wxSize(1, 1), wxBORDER_SIMPLE | wxCLIP_CHILDREN)
{
    // Hotkeys and MIDI triggers reach buttons through the main window's hook.
    PellwickWXframeMain::triggerButton = &TriggerFromHotkey;
    // Each button reserves its own ids, and the destructor has to give back this same set plus the
    // timer's.
    for (int* commandId : {&deleteId, &autoGainId, &selectFileId, &stopOthersId, &normalModeId, &scratchModeId,
                           &punchModeId, &preventStopId, &resetGainId, &editId, &resetLayoutId})
        *commandId = wxWindow::NewControlId();
    feedbackTimerId = wxWindow::NewControlId();
    feedbackTimer.SetOwner(this, feedbackTimerId);
    playColour = wxColour(255, 0, 0);
    fadeColour = wxColour(255, 150, 150);
    bus = bus_;
    // The player gets the button itself as the receiver of its events.
    player = new bassplayer(this, bus);

    // The parts are drawn by the button itself; the popup menu is built when it opens.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    titleLabel = new qbrButtonText(this, false);
    titleLabel->SetLabelText(data.description);
    timeLabel = new qbrButtonText(this, false);
    timeLabel->SetLabelText("-00:00");
    triggerLabel = new qbrButtonText(this, true);
    loopIcon = new qbrButtonIcon(this, Icon("loop"));
    stateIcon = new qbrButtonIcon(this, Icon("stop"));
    // The window owns its drop target and deletes it, so the destructor does not.
    SetDropTarget(new qbrButtonControllerDropTarget(this));
}

qbrButtonController::~qbrButtonController()
{
    // Stopped first, so that no feedback tick can arrive while the members go.
    feedbackTimer.Stop();
    // A show loads and drops thousands of buttons: their ids go back to the toolkit's pool.
    if (feedbackTimerId != -1)
        for (int commandId : {deleteId, autoGainId, selectFileId, stopOthersId, normalModeId, scratchModeId,
                              punchModeId, preventStopId, resetGainId, editId, resetLayoutId, feedbackTimerId})
            wxWindow::UnreserveControlId(commandId);
    delete player;
    player = nullptr;
    delete hotkeyRegistration;
    hotkeyRegistration = nullptr;
    delete midiRegistration;
    midiRegistration = nullptr;
    delete menu;
    for (qbrButtonText* text : {titleLabel, timeLabel, triggerLabel})
        delete text;
    delete loopIcon;
    delete stateIcon;
}

// Takes over `record` and rebuilds all that depends on it. With a preload its stream is used up
// and its tags save a probe; without one the file is probed and opened here. The result says
// nothing about the file: `loaded` does.
bool qbrButtonController::LoadFile(const qbrJingleData& record, qbrButtonPreload* preload)
{
    // Callers may pass the button's own data to load it again.
    if (&record != &data)
        data = record;
    // While this is set, OnPlayerEvent leaves a load failure alone; it is shown at the end, when
    // the title is in place.
    insideLoadFile = true;
    failureText.clear();
    HSTREAM opened = preload ? preload->stream : 0;
    // Ownership moves here; a stream left in the preload would be freed a second time by its
    // destructor.
    if (preload)
        preload->stream = 0;

    wxString triggerText;
    // The old registration is deleted before a new one is made, so the button never holds two, and
    // an emptied trigger text leaves none. The hotkey below is handled alike.
    delete midiRegistration;
    midiRegistration = nullptr;
    if (!data.midiTrigger.empty()) {
        midiTriggerSpec spec;
        spec.FromString(data.midiTrigger);
        midiRegistration = new midiTrigger(spec, "trigger", nullptr, this);
    }
    delete hotkeyRegistration;
    hotkeyRegistration = nullptr;
    if (!data.hotkey.empty()) {
        hotkeyRegistration = new hotkey(data.hotkey, "jplayer", nullptr, this);
        triggerText = HotkeyDisplayName(*hotkeyRegistration);
    }
    if (midiRegistration) {
        if (!triggerText.empty())
            triggerText += " | ";
        triggerText += MidiTriggerDisplayText(midiRegistration->spec);
    }
    triggerLabel->SetLabel(triggerText);

    loaded = false;
    if (!data.path.empty()) {
        // Only a button without a description gets one from the file: "artist - title", or
        // whichever of the two exists, or else the file name such as "song.mp3". The comment is
        // replaced along with it. A text the user has given is kept, and then no probe is needed.
        if (data.description.empty()) {
            const qbrAudioFileInfo probe = preload && preload->probed ? preload->probe : ProbeAudioFile(data.path);
            if (probe.opened) {
                const wxFileName file(data.path);
                data.description = file.GetName() + "." + file.GetExt();
                wxString tagged;
                if (!probe.artist.empty() && !probe.title.empty())
                    tagged = probe.artist + " - " + probe.title;
                else
                    tagged = probe.artist.empty() ? probe.title : probe.artist;
                if (!tagged.empty())
                    data.description = tagged;
                data.comment = probe.comment;
            }
        }
        // Positions below 0 count as not set. Converted straight to the unsigned QWORD they would
        // become huge ones.
        const QWORD cueIn = data.pointStart > 0 ? QWORD(data.pointStart) : 0;
        const QWORD cueOut = data.pointEnd > 0 ? QWORD(data.pointEnd) : 0;
        // Loop, gain and tempo are handed over after a successful load, as they apply to the
        // loaded file.
        if (player->Load(data.path, data.description, false, false, false, cueIn, cueOut, opened)) {
            player->SetLoop(data.loop);
            player->canBeStopped = data.canBeStopped;
            player->SetGain(data.gain);
            player->SetTempo(data.tempo);
            timeLabel->SetLabel(player->GetRemainingTimeText());
            loaded = true;
        }
    } else if (opened) {
        // Without a path the player is never given the stream, so it has to be freed here.
        BASS_StreamFree(opened);
    }
    insideLoadFile = false;
    titleLabel->SetLabelText(data.description);
    SetToolTip(data.description + "\n--\n" + data.comment);

    if (loaded) {
        stateIcon->Show();
        loopIcon->Show(data.loop);
        timeLabel->Show();
    } else {
        timeLabel->Hide();
        stateIcon->Hide();
        loopIcon->Hide();
    }
    // Has to run before ShowLoadFailure: it sets the label colour of the style and would undo the
    // red.
    ApplyLayout(false);
    // The player reports a file it cannot open while it loads; the reason shows once the title is set.
    if (!data.path.empty() && !loaded)
        ShowLoadFailure();
    return true;
}

// A stream handle has exactly one owner. The source is set to 0 so that its destructor frees
// nothing.
qbrButtonPreload::qbrButtonPreload(qbrButtonPreload&& other) noexcept
    : probed(other.probed), probe(std::move(other.probe)), stream(other.stream)
{
    other.stream = 0;
}

qbrButtonPreload& qbrButtonPreload::operator=(qbrButtonPreload&& other) noexcept
{
    if (this != &other) {
        // The stream held so far would be lost by the assignment, so it is freed first; the outer
        // test keeps a self-assignment from freeing its own.
        if (stream)
            BASS_StreamFree(stream);
        probed = other.probed;
        probe = std::move(other.probe);
        stream = other.stream;
        other.stream = 0;
    }
    return *this;
}

qbrButtonPreload::~qbrButtonPreload()
{
    if (stream)
        BASS_StreamFree(stream);
}

// The result runs parallel to `records`: preloads[i] belongs to records[i]. Records without a path
// get an empty entry.
std::vector<qbrButtonPreload> qbrButtonController::PreloadFiles(const std::vector<qbrJingleData>& records)
{
    std::vector<qbrButtonPreload> preloads(records.size());
    // Tags once per file; every player its own stream.
    std::vector<wxString> toProbe;
    // Maps a path to its place in toProbe. For undescribed records on a, a and b, emplace succeeds
    // for the first a and for b, so two files are probed and both a records share result 0.
    std::map<wxString, size_t> probeIndex;
    for (const qbrJingleData& record : records)
        if (!record.path.empty() && record.description.empty() && probeIndex.emplace(record.path, toProbe.size()).second)
            toProbe.push_back(record.path);
    const std::vector<qbrAudioFileInfo> probes = ProbeAudioFiles(toProbe);
    std::vector<wxString> paths;
    for (size_t i = 0; i < records.size(); ++i) {
        // Empty paths are added too, so that the streams line up with the records by index.
        paths.push_back(records[i].path);
        if (records[i].path.empty() || !records[i].description.empty())
            continue;
        preloads[i].probed = true;
        preloads[i].probe = probes[probeIndex[records[i].path]];
    }
    const std::vector<HSTREAM> streams = ForEachFile<HSTREAM>(paths, [](const wxString& path) -> HSTREAM {
        return path.empty() ? 0 : bassplayer::OpenFileStream(path);
    });
    for (size_t i = 0; i < records.size(); ++i)
        preloads[i].stream = streams[i];
    return preloads;
}

// Adds the reason as a further line under the title and turns it red. failureText is kept because
// OnSize builds the title anew and needs it again.
void qbrButtonController::ShowLoadFailure()
{
    titleLabel->SetForegroundColour(*wxRED);
    if (!data.path.empty())
        failureText = wxString(_("File")) + " '" + data.path + "' " + _("could not be loaded") + "!";
    else
        failureText = wxString(_("No file loaded")) + "!";
    titleLabel->SetLabelText(titleLabel->GetLabelText() + "\n" + failureText);
    loaded = false;
}

// While a file is loaded the player holds the current gain, so it is copied into the record before
// that is handed out.
qbrJingleData qbrButtonController::GetJingleData()
{
    // Without a loaded file the player reports 1.0, which is not the button's gain.
    if (loaded)
        data.gain = player->GetGain();
    return data;
}

// The state before the click decides the occasion: a button that is silent or has no file counts
// as a start click, a playing one as a stop click, even if it is paused or rewound. The actions
// run after the player has been dealt with, so a button without a file can serve for its actions
// alone.
void qbrButtonController::Trigger(bool shift)
{
    wxString errors;
    int occasion = occasionStartClick;
    if (!loaded) {
        ShowClickFeedback(100);
    } else if (!player->IsPlaying()) {
        Play();
    } else {
        occasion = occasionStopClick;
        if (shift) {
            SetBackgroundColour(NormalColour());
            SetStateIcon("pause");
            Refresh();
            player->Pause(data.fadeOut);
        } else if (data.triggerMode == 1) {
            // Trigger mode 1 goes back to the beginning; the other modes stop with the button's
            // own fade.
            player->Rewind();
        } else {
            Stop(-1);
        }
    }
    if (!ExecuteActions(occasion, errors))
        ShowActionErrors(errors);
}

void qbrButtonController::Play()
{
    SetBackgroundColour(playColour);
    SetStateIcon("play_red");
    Refresh();
    // Done before this player starts, so that its own sound is not among those being stopped.
    if (data.shouldStopOthers)
        wxGetApp().StopAllSounds(false, 0);
    if (!player->Play(data.fadeIn)) {
        // Nothing started (no audio): no blink would ever bring the button back.
        SetBackgroundColour(NormalColour());
        SetStateIcon("stop");
        Refresh();
    }
}

// A fade of -1 stands for the button's own fade-out time. With a fade the button takes fadeColour
// until the player's "stop" or "end" event brings the normal colour back; with 0 it is normal at
// once.
void qbrButtonController::Stop(int fadeMs)
{
    if (fadeMs == -1)
        fadeMs = data.fadeOut;
    SetStateIcon("stop");
    SetBackgroundColour(fadeMs > 0 ? fadeColour : NormalColour());
    player->Stop(fadeMs);
    timeLabel->SetLabel(player->GetRemainingTimeText());
    Refresh();
}

// Trigger mode 2 plays while the mouse button is held: the press starts it through Trigger, the
// release stops it here. In other modes the release does nothing.
void qbrButtonController::PunchRelease()
{
    if (player->IsPlaying() && data.triggerMode == 2)
        Stop(-1);
}

// A further click while the timer runs starts the time anew, so the colour stays for the full span
// after the last one.
void qbrButtonController::ShowClickFeedback(int ms)
{
    SetBackgroundColour(playColour);
    Refresh();
    feedbackTimer.StartOnce(ms);
}

void qbrButtonController::OnTimer(wxTimerEvent& event)
{
    if (event.GetId() != feedbackTimerId)
        return;
    SetBackgroundColour(NormalColour());
    Refresh();
}

// Calls wxWindowBase's version, which just records the colour; OnPaint fills the area with it. It
// returns false for the colour already set, so the blink costs an idle button no repaint.
bool qbrButtonController::SetBackgroundColour(const wxColour& colour)
{
    if (!wxWindowBase::SetBackgroundColour(colour))
        return false;
    Refresh();
    return true;
}

// Phase 1 shows the playing or fading colour and any other phase the normal one. A button that is
// not playing turns normal in either, whatever colour it had.
void qbrButtonController::UpdateBlink(int phase)
{
    const bool playing = player->IsPlaying();
    if (playing && phase == 1)
        SetBackgroundColour(player->IsStopping() ? fadeColour : playColour);
    else
        SetBackgroundColour(NormalColour());
    const wxString remaining = player->GetRemainingTimeText();
    if (remaining != timeLabel->GetLabel())
        timeLabel->SetLabel(remaining);
}

void qbrButtonController::OnPlayerEvent(wxCommandEvent& event)
{
    const wxString what = event.GetString();
    if (what == "file_load_failed") {
        // During LoadFile the failure is shown once the title is set.
        if (!insideLoadFile)
            ShowLoadFailure();
        return;
    }
    // Other messages of the player do not concern the button's look.
    if (what != "end" && what != "stop")
        return;
    // Only a track that ran to its end triggers these actions; "stop" shares just the reset below.
    if (what == "end") {
        wxString errors;
        if (!ExecuteActions(occasionTrackEnd, errors))
            ShowActionErrors(errors);
    }
    timeLabel->SetLabel(player->GetRemainingTimeText());
    SetStateIcon("stop");
    SetBackgroundColour(NormalColour());
    Refresh();
}

void qbrButtonController::ShowActionErrors(const wxString& errors)
{
    PellwickWXApp& app = wxGetApp();
    qbrUserPrompt& prompt = app.userPrompt ? *app.userPrompt : MessageBoxPrompt();
    prompt.Tell(errors, _("Error executing actions"), wxOK | wxICON_ERROR);
}

// On a samplerPanelButtons page the style is the page's; under another parent the button's own
// fields serve.
qbrButtonStyle qbrButtonController::GroupStyle() const
{
    if (auto* page = dynamic_cast<samplerPanelButtons*>(GetParent()))
        return page->GetButtonStyle();
    return qbrButtonStyle{data.font, data.color, data.colorLabel};
}

wxColour qbrButtonController::NormalColour() const
{
    return data.customLayout ? data.color : GroupStyle().colour;
}

// Colours and font come from the record when customLayout is set, otherwise from the group.
// `reset` gives up the custom look for good, as the flag in the record is cleared.
void qbrButtonController::ApplyLayout(bool reset)
{
    if (reset)
        data.customLayout = false;
    if (data.customLayout) {
        SetBackgroundColour(data.color);
        titleLabel->SetFont(data.font);
        titleLabel->SetForegroundColour(data.colorLabel);
    } else {
        const qbrButtonStyle style = GroupStyle();
        SetBackgroundColour(style.colour);
        titleLabel->SetFont(style.font);
        titleLabel->SetForegroundColour(style.labelColour);
    }
    // A button not laid out yet wraps and places its parts when it gets its size.
    if (GetSize().x > 10) {
        // The title's rectangle leaves kBorder free on both sides, hence 10 less: a button 200
        // wide wraps at 190. Breaks already in the text stay.
        titleLabel->SetLabelText(WrapTitle(titleLabel->GetLabelText(), GetSize().x - 10));
        Layout();
    }
    Refresh();
}

// If 9 characters fit, "one two three four" becomes "one two", "three" and "four": the first cut
// is at the second blank because "one two three" is too wide. The blank at a cut is replaced by
// the line break.
wxString qbrButtonController::WrapTitle(const wxString& text, int width) const
{
    if (width < 0)
        return text;
    // Wrapped at blanks as the toolkit's text wrapper does, measured in the title's font.
    const wxFont& font = titleLabel->GetFont().IsOk() ? titleLabel->GetFont() : InfoFont();
    auto widthOf = [&](const wxString& part) { return TitleWidth(part, font); };
    wxString wrapped;
    // The '\0' switches off wxSplit's escape character, which is a backslash by default, so
    // backslashes in a title survive.
    const wxArrayString lines = wxSplit(text, '\n', '\0');
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0)
            wrapped += '\n';
        wxString line = lines[l];
        // Each round removes at least the blank from the line, so the loop ends.
        while (!line.empty() && widthOf(line) > width) {
            // The last blank before the width, or else the first blank after it.
            size_t cut = wxString::npos;
            for (size_t blank = line.find(' '); blank != wxString::npos; blank = line.find(' ', blank + 1)) {
                // The first blank is accepted even if the word before it is too wide; later ones
                // only while the text before them fits.
                if (cut != wxString::npos && widthOf(line.substr(0, blank)) > width)
                    break;
                cut = blank;
            }
            // A line without a blank is left too wide, and Draw clips it.
            if (cut == wxString::npos)
                break;
            wrapped += line.substr(0, cut) + '\n';
            line = line.substr(cut + 1);
        }
        wrapped += line;
    }
    return wrapped;
}

int qbrButtonController::TitleWidth(const wxString& text, const wxFont& font) const
{
    // A long title is measured in many pieces while it wraps; the pieces of a few layouts are kept.
    if (titleWidthsFont != font || titleWidths.size() > 256) {
        titleWidths.clear();
        titleWidthsFont = font;
    }
    auto found = titleWidths.find(text);
    if (found != titleWidths.end())
        return found->second;
    int w = 0, h = 0;
    GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
    titleWidths.emplace(text, w);
    return w;
}

// Places the parts itself, without a sizer. For a client area of 200 x 100, icons of 16 and text
// 14 high, the row takes 16 + 10 = 26, the title gets 190 x 64 at (5, 5), the time starts at x 5,
// the trigger names at 55, the state icon at 179 and the loop icon at 153.
bool qbrButtonController::Layout()
{
    const wxSize size = GetClientSize();
    const bool info = timeLabel->IsShown() || stateIcon->IsShown() || loopIcon->IsShown() ||
                      !triggerLabel->GetLabelText().empty();
    // The info row: remaining time, trigger names and the icons at the right, side by side 1 : 2 : 1.
    int rowHeight = 0;
    if (info) {
        const int iconHeight = stateIcon->GetBitmap().IsOk() ? stateIcon->GetBitmap().GetHeight() : 16;
        int textHeight = 0;
        InfoFontHeight(textHeight);
        rowHeight = std::max(iconHeight, textHeight) + 2 * kBorder;
    }
    const int rowTop = size.y - rowHeight;
    // A button starts at 1 x 1, so the sizes are held at 0 or more.
    titleLabel->rect = wxRect(kBorder, kBorder, std::max(0, size.x - 2 * kBorder), std::max(0, rowTop - 2 * kBorder));
    const int unit = std::max(0, size.x) / 4;
    auto place = [&](qbrButtonText* text, int left, int width) {
        const wxSize extent = text->TextSize();
        const int height = extent.y;
        // Texts sit on the bottom edge, each as high as it measures; an empty one gets height 0
        // and is not drawn.
        text->rect = wxRect(left + kBorder, size.y - kBorder - height, std::max(0, width - 2 * kBorder), height);
    };
    place(timeLabel, 0, unit);
    place(triggerLabel, unit, size.x - 2 * unit);
    int right = size.x - kBorder;
    // Goes from right to left. A hidden icon gets an empty rectangle and uses no room, so the loop
    // icon moves to the edge when the state icon is hidden.
    for (qbrButtonIcon* icon : {stateIcon, loopIcon}) {
        if (!icon->IsShown() || !icon->GetBitmap().IsOk()) {
            icon->rect = wxRect();
            continue;
        }
        const wxSize extent = icon->GetBitmap().GetSize();
        icon->rect = wxRect(wxPoint(right - extent.x, size.y - kBorder - extent.y), extent);
        right -= extent.x + 2 * kBorder;
    }
    return true;
}

void qbrButtonController::InfoFontHeight(int& height) const
{
    // Measured once for all buttons, as they share the info font.
    static int measured = -1;
    if (measured < 0) {
        int w = 0;
        GetTextExtent("-00:00", &w, &measured, nullptr, nullptr, &InfoFont());
    }
    height = measured;
}

void qbrButtonController::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    // With wxBG_STYLE_PAINT the toolkit does not erase the background, so each paint has to cover
    // the whole area before the parts are drawn.
    dc.Clear();
    titleLabel->Draw(dc);
    timeLabel->Draw(dc);
    triggerLabel->Draw(dc);
    loopIcon->Draw(dc);
    stateIcon->Draw(dc);
}

void qbrButtonController::OnSize(wxSizeEvent& event)
{
    // The reason a file did not load stays under the title.
    const wxString text = failureText.empty() ? data.description : data.description + "\n" + failureText;
    // Runs first so that the width read from the title is the new one. The text is built from the
    // description and not from the label, which drops the breaks made for the former width. The
    // title's place does not depend on its text, so no second layout is needed.
    Layout();
    titleLabel->SetLabelText(WrapTitle(text, titleLabel->GetClientSize().x - 5));
    Refresh();
    event.Skip();
}

void qbrButtonController::OnLeftDown(wxMouseEvent& event)
{
    // With Ctrl held the press begins a drag and triggers nothing.
    if (event.ControlDown()) {
        BeginDrag();
        return;
    }
    Trigger(event.ShiftDown());
}

void qbrButtonController::OnLeftUp(wxMouseEvent&)
{
    // The release that ends a drag must not count as a punch release.
    if (dragging) {
        EndDrag();
        return;
    }
    if (loaded)
        PunchRelease();
}

// Puts the first of the imported files on the button; with none the present record is loaded
// again.
void qbrButtonController::SelectFile()
{
    std::vector<qbrAudioTrack*> tracks = ImportAudioFiles(wxArrayString(), true, false);
    if (tracks.empty()) {
        qbrJingleData copy = data;
        LoadFile(copy);
        return;
    }
    data.path = tracks.front()->path;
    // Emptied so that LoadFile names the button after the new file instead of keeping the old
    // title.
    data.description.clear();
    qbrJingleData copy = data;
    LoadFile(copy);
    // The tracks belong to the caller; just the path of the first was needed, and it has been
    // copied.
    for (qbrAudioTrack* track : tracks)
        delete track;
}

void qbrButtonController::SetStateIcon(const char* id)
{
    stateIcon->SetBitmap(Icon(id));
}

// A sunken panel with nothing but a text that fills it: no player, no triggers.
qbrButtonControllerBlind::qbrButtonControllerBlind(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    markerText = new wxStaticText(this, wxID_ANY, _("Marker"));
    column->Add(markerText, 1, wxEXPAND | wxALL, 5);
    markerText->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    SetSizer(column);
    Layout();
}

// Wraps to the present width of the text, so it is not wrapped anew when the panel changes its
// size later.
void qbrButtonControllerBlind::SetLabel(const wxString& text)
{
    if (markerText)
        markerText->SetLabelText(WrapLabel(markerText, text, markerText->GetClientSize().x - 5));
}
