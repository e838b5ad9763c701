// The button editor: its pages per mode, the record it returns, the Audio page's controls and the
// button's "Edit ..." entry.
#include "JingleFixture.h"

#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "editor/EditorDialog.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"
#include "widgets/AudioDisplay.h"
#include "widgets/Fader.h"
#include "widgets/PanelJingleLayout.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include <cstdlib>

using namespace jingletest;

namespace {

// Checks the button editor mostly without a modal loop: a test builds a record, constructs the
// dialog on it, reads or changes the page controls, and compares what GetJingleData() returns with
// the record that went in. The mode given to the dialog selects its shape: 0 is the full button
// editor, 1 drops the Actions page and hides the controls that only a button needs. Toolbar,
// checkbox and fader handlers are called directly, so their effect can be checked on the next
// line. The last test goes through the button's menu entry instead, where the dialog is modal and
// the steps have to be queued beforehand.
class Editor : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        // The length matters: the test of the returned record expects an end mark computed from
        // exactly 2 seconds.
        tone = Tone("tone.wav", 2.0);
    }
    // Finds the notebook by its window name. If there is none, the list comes back empty, so the
    // comparison fails instead of crashing.
    std::vector<wxString> PageTitles(samplerEditorDialog& editor) const
    {
        auto* book = dynamic_cast<wxNotebook*>(editor.FindWindow("notebook"));
        std::vector<wxString> titles;
        for (size_t i = 0; book && i < book->GetPageCount(); ++i)
            titles.push_back(book->GetPageText(i));
        return titles;
    }
    void Tool(samplerEditorAudio* page, int id)
    {
        wxCommandEvent event(wxEVT_TOOL, id);
        page->OnTool(event);
    }
    // Crops a capture of the whole root window to the window's screen rectangle, so it must be
    // shown and anything lying over it is captured too. The result of the command is ignored: a
    // failed capture does not fail the test.
    static void Screenshot(wxWindow* window, const std::string& name)
    {
        const wxRect rect = window->GetScreenRect();
        testsupport::RunProcess({"import", "-window", "root", "-crop",
                                 wxString::Format("%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y).ToStdString(),
                                 "+repage", testsupport::ArtifactsDir() + "/" + name});
    }
    std::string tone;
};

TEST_F(Editor, PagesPerModeAndRecord)
{
    struct Case {
        bool withFile;
        int mode;
        std::vector<wxString> titles;
    } cases[] = {
        {true, 0, {"Data", "Audio", "Actions"}},
        {false, 0, {"Data", "Actions"}},
        {true, 1, {"Data", "Audio"}},
        {false, 1, {"Data"}},
    };
    for (const Case& c : cases) {
        // The default record has no path, and that alone removes the Audio tab in both modes.
        qbrJingleData record = c.withFile ? Record(tone, "Tone") : qbrJingleData();
        samplerEditorDialog editor(record, frame, c.mode);
        EXPECT_EQ(PageTitles(editor), c.titles) << c.withFile << " " << c.mode;
        EXPECT_EQ(editor.dataPage->layoutPanel->IsShown(), c.mode == 0);
        EXPECT_EQ(editor.dataPage->hotkeyButton->IsShown(), c.mode == 0);
        // The page objects exist even when the notebook has no tab for them, so they can be
        // queried in all four cases. IsShown() reports a control's own flag, not whether it is
        // visible on screen, which is why the dialog need not be shown here.
        EXPECT_EQ(editor.audioPage->loopCheck->IsShown(), c.mode == 0);
        EXPECT_EQ(editor.audioPage->gainFader->IsShown(), c.mode == 0);
        EXPECT_TRUE(editor.audioPage->tempoFader->IsShown());
    }
}

TEST_F(Editor, ReturnsTheEditedRecordAndPassesTheRestThrough)
{
    qbrJingleData record = Record(tone, "Line one\nline two");
    record.comment = "Note";
    record.triggerMode = 2;
    record.shouldStopOthers = true;
    record.canBeStopped = false;
    record.actions = "1;0;0;UserMessage;x\n";
    record.hotkey = "65,1,0,0";
    record.midiTrigger = "note_off;1;60";
    record.fadeIn = 200;
    record.fadeOut = 1000;
    // A fraction on purpose: the fader holds whole percents and shows 12, while the record must
    // still return 12.7.
    record.tempo = 12.7f;
    record.gain = 0.8f;
    record.customLayout = true;
    record.color = wxColour(1, 2, 3);
    samplerEditorDialog editor(record, frame, 0);
    EXPECT_EQ(editor.dataPage->hotkeyButton->GetLabel(), "Ctrl-A");
    EXPECT_EQ(editor.dataPage->midiTriggerButton->GetLabel(), "") << "a note-off trigger has no caption";
    EXPECT_EQ(editor.audioPage->tempoFader->GetValue(), 12);
    // With a gain of 0.8 the range ends at 100; a gain above 1 stretches it, as the Audio page
    // test shows with 1.5.
    EXPECT_EQ(editor.audioPage->gainFader->GetMax(), 100);
    EXPECT_EQ(editor.audioPage->gainFader->GetValue(), 80);

    qbrJingleData back = editor.GetJingleData();
    EXPECT_EQ(back.description, "Line one\nline two");
    EXPECT_EQ(back.comment, "Note");
    EXPECT_EQ(back.path, record.path);
    EXPECT_EQ(back.triggerMode, 2);
    EXPECT_TRUE(back.shouldStopOthers);
    EXPECT_FALSE(back.canBeStopped);
    EXPECT_EQ(back.actions, record.actions);
    EXPECT_EQ(back.hotkey, "65,1,0,0");
    EXPECT_EQ(back.midiTrigger, "note_off;1;60");
    EXPECT_EQ(back.fadeIn, 200);
    EXPECT_EQ(back.fadeOut, 1000);
    EXPECT_FLOAT_EQ(back.tempo, 12.7f) << "the player keeps the tempo until the fader moves";
    EXPECT_FLOAT_EQ(back.gain, 0.8f);
    EXPECT_TRUE(back.customLayout);
    EXPECT_EQ(back.color, wxColour(1, 2, 3));
    EXPECT_EQ(back.pointStart, 0);
    // 2 s * 44100 frames * 2 channels * 4 bytes = 705600: marks are byte positions in the decoded
    // float stream.
    EXPECT_EQ(back.pointEnd, int64_t(2 * 44100 * 2 * sizeof(float))) << "play to the end comes back as the length";

    // Edits on the pages.
    editor.dataPage->labelText->SetValue("New");
    editor.dataPage->SetHotkeyText("");
    // Note 62 is two semitones above 60, and the caption numbers octaves so that 60 would be C3;
    // hence D3 below.
    editor.dataPage->SetMidiTriggerText("note_on;1;62");
    editor.actionsPage->actionsText->SetValue("");
    EXPECT_EQ(editor.dataPage->hotkeyButton->GetLabel(), "No hotkey");
    EXPECT_EQ(editor.dataPage->midiTriggerButton->GetLabel(), "D3");
    back = editor.GetJingleData();
    EXPECT_EQ(back.description, "New");
    EXPECT_EQ(back.hotkey, "");
    EXPECT_EQ(back.midiTrigger, "note_on;1;62");
    EXPECT_EQ(back.actions, "");
    editor.dataPage->SetMidiTriggerText("");
    EXPECT_EQ(editor.dataPage->midiTriggerButton->GetLabel(), "No midi trigger assigned");
}

TEST_F(Editor, RecordsWithoutAWorkingFileKeepTheirGainAndMarks)
{
    // No path at all and a path that cannot be opened: in both cases there is no stream from which
    // a length or a peak could be taken, so the record's own values must survive.
    struct Case {
        const char* path;
        const char* fileLine;
    } cases[] = {
        {"", "File: No audio file loaded"},
        {"/nonexistent/missing.wav", "File: /nonexistent/missing.wav"},
    };
    for (const Case& c : cases) {
        qbrJingleData record;
        record.path = c.path;
        record.gain = 0.6f;
        record.pointStart = 1000;
        record.pointEnd = 5000;
        record.loop = true;
        record.tempo = 5.0f;
        samplerEditorDialog editor(record, frame, 0);
        const qbrJingleData back = editor.GetJingleData();
        EXPECT_FLOAT_EQ(back.gain, 0.6f) << c.path;
        EXPECT_EQ(back.pointStart, 1000) << c.path;
        EXPECT_EQ(back.pointEnd, 5000) << c.path;
        EXPECT_TRUE(back.loop) << c.path;
        EXPECT_FLOAT_EQ(back.tempo, 5.0f) << c.path;
        // Only direct children of the data page are searched, and the label must match the whole
        // line.
        bool found = false;
        for (wxWindow* child : editor.dataPage->GetChildren())
            if (child->GetLabel() == c.fileLine)
                found = true;
        EXPECT_TRUE(found) << c.fileLine;
    }
}

TEST_F(Editor, PlaylistTrackModeReturnsTheButtonFieldsUnchanged)
{
    qbrJingleData record = Record(tone, "Track");
    record.hotkey = "66,0,0,0";
    record.midiTrigger = "note_on;2;70";
    record.actions = "0;0;1;UserMessage;end";
    record.customLayout = true;
    record.color = wxColour(9, 8, 7);
    record.colorLabel = wxColour(1, 1, 1);
    samplerEditorDialog editor(record, frame, 1);
    const qbrJingleData back = editor.GetJingleData();
    EXPECT_EQ(back.hotkey, record.hotkey);
    EXPECT_EQ(back.midiTrigger, record.midiTrigger);
    EXPECT_EQ(back.actions, record.actions);
    EXPECT_EQ(back.customLayout, record.customLayout);
    EXPECT_EQ(back.color, record.color);
    EXPECT_EQ(back.colorLabel, record.colorLabel);
    // In this mode the page has no tab but the object is still created, so it has to be hidden and
    // disabled itself.
    EXPECT_FALSE(editor.actionsPage->IsShown());
    EXPECT_FALSE(editor.actionsPage->IsEnabled());
}

TEST_F(Editor, AudioPageGainRangeToolsLoopAndZoom)
{
    qbrJingleData record = Record(tone, "Tone");
    record.gain = 1.5f;
    samplerEditorDialog editor(record, frame, 0);
    samplerEditorAudio* page = editor.audioPage;
    EXPECT_EQ(page->gainFader->GetMin(), 0);
    // The range starts from the record's gain, 1.5 giving 150, and changes later when the peak
    // measurement arrives while the event loop runs.
    EXPECT_EQ(page->gainFader->GetMax(), 150);
    EXPECT_EQ(page->gainFader->GetValue(), 150);
    // The tone peaks at half scale: the measured factor is about 2.
    ASSERT_TRUE(guitest::RunUntil([&] { return page->gainFader->GetMax() != 150; }, std::chrono::seconds(20)));
    // The fader counts in percent, so a factor of 2 becomes 200. The tolerance of 2 admits
    // measured peaks from about 0.495 to 0.505.
    EXPECT_NEAR(page->gainFader->GetMax(), 200, 2);
    EXPECT_FLOAT_EQ(page->GetPlayer()->GetGain(), 1.5f) << "the range does not move the gain";
    EXPECT_FLOAT_EQ(editor.GetJingleData().gain, 1.5f);

    // The icon follows the presses, whether or not the preview bus reaches an output here.
    EXPECT_EQ(page->playIcon, "media-playback-start-8");
    Tool(page, page->playId);
    EXPECT_EQ(page->playIcon, "media-playback-pause-8");
    // The icon changes even if playback could not start, so pausing and resuming are checked only
    // when the player really runs.
    if (page->GetPlayer()->IsPlaying()) {
        Tool(page, page->playId);
        EXPECT_EQ(page->playIcon, "media-playback-start-8");
        EXPECT_FALSE(page->GetPlayer()->IsPlaying());
        Tool(page, page->playId);
        EXPECT_EQ(page->playIcon, "media-playback-pause-8");
    }
    Tool(page, page->stopId);
    EXPECT_EQ(page->playIcon, "media-playback-start-8");
    EXPECT_FALSE(page->GetPlayer()->IsPlaying());

    page->loopCheck->SetValue(true);
    // Setting a wxCheckBox from code sends no event, so the handler is called by hand with the
    // checked state in the event's integer.
    wxCommandEvent check(wxEVT_CHECKBOX, page->loopId);
    check.SetInt(1);
    page->OnLoopCheck(check);
    EXPECT_TRUE(page->GetPlayer()->IsLooping());
    EXPECT_TRUE(editor.GetJingleData().loop);

    EXPECT_DOUBLE_EQ(page->display->GetZoom(), 1.0);
    // 1.0 is the lower limit: zooming out there changes nothing, and one step in doubles the zoom.
    Tool(page, page->zoomOutId);
    EXPECT_DOUBLE_EQ(page->display->GetZoom(), 1.0);
    Tool(page, page->zoomInId);
    EXPECT_DOUBLE_EQ(page->display->GetZoom(), 2.0);

    EXPECT_TRUE(ActionsHelpText().Contains("http://:<password>@localhost:8080/requests/status.json?command=pl_pause"));
}

TEST_F(Editor, AudioPageKeepsTimesApartAndLabelsToolsAndFaders)
{
    struct Case {
        const char* name;
        int mode;
    };
    for (const Case& c : {Case{"track", 1}, Case{"button", 0}}) {
        SCOPED_TRACE(c.name);
        qbrJingleData record = Record(tone, "Tone");
        record.tempo = 12.0f;
        record.gain = 0.8f;
        samplerEditorDialog editor(record, frame, c.mode);
        samplerEditorAudio* page = editor.audioPage;
        auto* book = dynamic_cast<wxNotebook*>(editor.FindWindow("notebook"));
        ASSERT_NE(book, nullptr);
        // With a file loaded, Audio is the second tab in both modes, so index 1 fits either case.
        book->SetSelection(1);
        editor.Show();
        ASSERT_TRUE(guitest::RunUntil([&] { return page->IsShownOnScreen(); }));
        // At its smallest the page still shows the three times apart from each other.
        editor.SetSize(editor.GetMinSize());
        // The new size has to be laid out and its events handled before the rectangles are read;
        // otherwise they could still describe the old size.
        editor.Layout();
        guitest::RunFor(std::chrono::milliseconds(300));
        const wxRect start = page->timeStart->GetRect(), position = page->timePosition->GetRect(),
                     end = page->timeEnd->GetRect();
        // Rectangles are relative to the parent window, so the gaps mean something only while the
        // three labels share one parent.
        EXPECT_GE(position.GetLeft() - start.GetRight(), 10);
        EXPECT_GE(end.GetLeft() - position.GetRight(), 10);

        EXPECT_TRUE(page->toolbar->HasFlag(wxTB_TEXT)) << "the tools show their labels";
        std::vector<wxString> labels;
        for (int id : {page->playId, page->stopId, page->zoomInId, page->zoomOutId})
            labels.push_back(page->toolbar->FindById(id)->GetLabel());
        EXPECT_EQ(labels, (std::vector<wxString>{"Play", "Stop", "+", "-"}));

        EXPECT_EQ(page->tempoValue->GetLabel(), "+12%");
        EXPECT_TRUE(page->tempoValue->IsShown());
        page->tempoFader->SetValue(-30);
        // The event carries only the fader's id, no position, so the caption below has to come
        // from the fader's own value.
        wxCommandEvent moved(wxEVT_SLIDER, page->tempoId);
        page->OnSlider(moved);
        EXPECT_EQ(page->tempoValue->GetLabel(), "-30%");
        EXPECT_EQ(page->gainValue->GetLabel(), "80%");
        // The gain caption is filled in for both modes, but a track does not show it.
        EXPECT_EQ(page->gainValue->IsShown(), c.mode == 0);

        Screenshot(&editor, std::string("editor-audio-page-") + c.name + ".png");
        editor.Hide();
    }
}

TEST_F(Editor, CueMarksPastTwoGigabytesStay64Bit)
{
    // 110 minutes of silence: the decoded stream passes 2^31 bytes near minute 101.
    const std::string path = dir / "long.wav";
    testsupport::WriteSilentWav(path, 6600);
    qbrJingleData record;
    record.path = W(path);
    record.description = "Long";
    const int64_t frame8 = 8;
    // A frame is 8 bytes, two float channels, so this mark lies 100 frames past 2^31, at
    // 2147484448. A signed 32-bit value could not hold it.
    record.pointStart = (int64_t(1) << 31) + 100 * frame8;
    // 352800 is 44100 frames * 8 bytes, one second of sound, so the end lies 60 seconds past 2^31
    // and still inside the 110 minutes.
    record.pointEnd = (int64_t(1) << 31) + 352800 * 60;
    samplerEditorDialog editor(record, frame, 1);
    // Needed for the test to mean anything: a record whose file did not load returns its marks
    // untouched, without going through the player.
    ASSERT_TRUE(editor.audioPage->GetPlayer()->IsLoaded());
    const qbrJingleData back = editor.GetJingleData();
    EXPECT_EQ(back.pointStart, record.pointStart);
    EXPECT_EQ(back.pointEnd, record.pointEnd);
}

// Runs `act` on the editor once its modal loop runs.
void WhenEditorShows(std::function<void(samplerEditorDialog*)> act)
{
    // Queued rather than run at once, because opening the modal editor blocks the caller. Call
    // this before the step that opens it, and have `act` end the dialog, or that step never
    // returns. The copy of `act` keeps it alive after this function has returned.
    wxTheApp->CallAfter([act] {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* editor = dynamic_cast<samplerEditorDialog*>(window))
                if (editor->IsModal()) {
                    act(editor);
                    return;
                }
        ADD_FAILURE() << "no modal editor";
    });
}

TEST_F(Editor, ButtonsEditEntryAppliesOnlyOnOk)
{
    QuenbarModuleJinglePlayer* module = NewModule(1);
    samplerPanelButtons* page = module->notebook->GetGroup(0);
    page->grid->Clear(true);
    qbrJingleData record = Record(tone, "Before");
    record.gain = 0.5f;
    qbrButtonController* button = AddButton(page, record);
    // Differs from the record's 0.5, so the editor can show 0.7 only if the player's gain was
    // copied into the data first.
    button->player->SetGain(0.7f);
    WhenEditorShows([](samplerEditorDialog* editor) {
        EXPECT_FLOAT_EQ(editor->data.gain, 0.7f) << "the gain is refreshed from the player first";
        editor->dataPage->labelText->SetValue("Cancelled");
        editor->EndModal(wxID_CANCEL);
    });
    wxCommandEvent edit(wxEVT_MENU, button->editId);
    // Returns only after the queued step has closed the dialog, so the button's data can be
    // checked right away.
    button->OnMenu(edit);
    EXPECT_EQ(button->data.description, "Before");

    WhenEditorShows([](samplerEditorDialog* editor) {
        editor->dataPage->labelText->SetValue("After");
        editor->actionsPage->actionsText->SetValue("1;0;0;UserMessage;hi");
        editor->dataPage->SetHotkeyText("67,0,0,0");
        editor->EndModal(wxID_OK);
    });
    // The same menu event is sent again; this time the dialog ends with OK and the edits must
    // reach the button.
    button->OnMenu(edit);
    EXPECT_EQ(button->data.description, "After");
    EXPECT_EQ(button->data.actions, "1;0;0;UserMessage;hi");
    ASSERT_NE(button->hotkeyRegistration, nullptr) << "the hotkey is registered when the button applies the record";
    EXPECT_TRUE(button->loaded);
}

} // namespace
