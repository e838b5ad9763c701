/*
 * Exercises jingle buttons from loading a record to what the player, the labels, the icons and the
 * screen show afterwards. The fixture makes a module with one emptied page and a two-second tone;
 * a test fills in a record, turns it into a button on that page and drives it by trigger, mouse
 * handler or direct call. Colours and icons are mostly checked straight after the call, while
 * results that need timers or sound are awaited by polling. Such polling has to pull the output as
 * well, or the players would get no further. The last tests go on to text measuring, the layout
 * inside the button and a capture of the real screen.
 */
#include "JingleFixture.h"

#include "audio/BassPlayer.h"
#include "app/QuenbarApp.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "jingles/SamplerNotebook.h"
#include "window/MainFrame.h"

#include <wx/artprov.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace jingletest;

namespace {

// Compares pixels, because two bitmaps fetched separately are different objects even when they
// show the same picture. An invalid bitmap equals nothing, not even another invalid one, so an
// icon id that yields no picture makes the check fail instead of passing by chance. Transparency
// is not compared: wxImage keeps alpha apart from the colour data.
bool SameBitmap(const wxBitmap& a, const wxBitmap& b)
{
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    // The sizes are known to be equal here, so both buffers have the same length: three bytes a
    // pixel, 768 for a 16 by 16 icon. The cast comes first so that the whole product is computed
    // as size_t.
    return memcmp(x.GetData(), y.GetData(), size_t(x.GetWidth()) * x.GetHeight() * 3) == 0;
}

// Shared ground for the button tests. The module, the page and the tone are set up anew for each
// test, so the position of a button on the page follows from the order in which the test adds it.
class JingleButton : public JingleTest {
protected:
    void SetUp() override
    {
        JingleTest::SetUp();
        module = NewModule(1);
        page = module->notebook->GetGroup(0);
        // Passing true destroys the windows in the sizer as well as its entries, so the page
        // starts without buttons and the tests' own ones come first.
        page->grid->Clear(true);
        // The length matters: the time label checked later reads two seconds, and half a second
        // can be played without reaching the end.
        tone = Tone("tone.wav", 2.0);
    }
    qbrButtonController* Button(const qbrJingleData& record) { return AddButton(page, record); }
    // Fetches the art anew under the id and compares it with what the button holds, so the check
    // does not depend on how the button remembers its state.
    bool ShowsIcon(qbrButtonController* button, const char* id) const
    {
        return SameBitmap(button->stateIcon->GetBitmap(), wxArtProvider::GetBitmap(id, wxART_OTHER));
    }
    // Lets the players' timers run until `predicate` holds, pulling the output meanwhile.
    template <typename P>
    bool Until(P predicate)
    {
        // Each poll pulls 441 frames, a hundredth of a second at 44100 a second, before it asks
        // the predicate. The sound therefore moves on in small steps and the wait overshoots the
        // awaited moment only a little. The result is false if the condition was not met, so
        // callers assert it before they rely on the new state.
        return guitest::RunUntil([&] {
            Hear(441);
            return predicate();
        });
    }

    QuenbarModuleJinglePlayer* module = nullptr;
    samplerPanelButtons* page = nullptr;
    std::string tone;
};

// A record without a path gives a button that has no sound but can still be triggered. It shows
// the play colour for a moment as an answer to the trigger, without the player ever starting.
TEST_F(JingleButton, EmptyButtonFlashesRedAndShowsOnlyItsTitle)
{
    qbrJingleData record;
    record.description = "Just actions";
    qbrButtonController* button = Button(record);
    EXPECT_FALSE(button->loaded);
    EXPECT_EQ(button->titleLabel->GetLabel(), "Just actions");
    EXPECT_FALSE(button->timeLabel->IsShown());
    EXPECT_FALSE(button->stateIcon->IsShown());
    EXPECT_FALSE(button->loopIcon->IsShown());
    button->Trigger(false);
    EXPECT_EQ(button->GetBackgroundColour(), button->playColour);
    // The colour goes back only once events are handled, so the loop has to run here. No output
    // needs pulling, as nothing plays.
    EXPECT_TRUE(guitest::RunUntil([&] { return button->GetBackgroundColour() == button->NormalColour(); }));
    EXPECT_FALSE(button->player->IsPlaying());
}

// Two buttons differ only in their fade-out, which decides whether a second trigger ends the sound
// at once or leaves the player running in a third colour until the fade is over.
TEST_F(JingleButton, PlayStopAndFadeColours)
{
    qbrJingleData record = Record(tone, "Tone");
    record.fadeOut = 0;
    qbrButtonController* quick = Button(record);
    // The same record is changed and used again. The first button must keep the fade of 0 it was
    // loaded with, which its immediate stop further down confirms.
    record.fadeOut = 400;
    qbrButtonController* fading = Button(record);
    EXPECT_TRUE(quick->loaded);
    EXPECT_TRUE(quick->timeLabel->IsShown());
    // Before the first play the label gives the full length of the tone as remaining time.
    EXPECT_EQ(quick->timeLabel->GetLabel(), "- 00:02");
    EXPECT_TRUE(ShowsIcon(quick, "stop"));

    quick->Trigger(false);
    EXPECT_TRUE(quick->player->IsPlaying());
    EXPECT_EQ(quick->GetBackgroundColour(), quick->playColour);
    EXPECT_TRUE(ShowsIcon(quick, "play_red"));
    // In this mode a plain trigger toggles. With no fade the player, the colour and the icon must
    // all have changed by the time the call returns, so nothing is awaited.
    quick->Trigger(false);
    EXPECT_FALSE(quick->player->IsPlaying());
    EXPECT_EQ(quick->GetBackgroundColour(), quick->NormalColour()) << "no fade-out: straight back";
    EXPECT_TRUE(ShowsIcon(quick, "stop"));

    fading->Trigger(false);
    // The second trigger begins the fade of 400 and the button turns to the fading colour, while
    // IsPlaying stays true until the fade has ended.
    fading->Trigger(false);
    EXPECT_EQ(fading->GetBackgroundColour(), wxColour(255, 150, 150));
    EXPECT_TRUE(fading->player->IsPlaying()) << "a fade-out still counts as playing";
    // A blink step that arrives during the fade must leave the colour alone; otherwise a fading
    // button would look like one that is running out.
    fading->UpdateBlink(1);
    EXPECT_EQ(fading->GetBackgroundColour(), wxColour(255, 150, 150));
    ASSERT_TRUE(Until([&] { return !fading->player->IsPlaying(); }));
    EXPECT_EQ(fading->GetBackgroundColour(), fading->NormalColour());
}

// A shift trigger pauses. Unlike a stop with a fade, it gives the button its normal colour and the
// pause icon at once, although the player goes on until its short fade is done.
TEST_F(JingleButton, ShiftPausesAndThePlainTriggerResumes)
{
    qbrJingleData record = Record(tone, "Tone");
    record.fadeOut = 50;
    qbrButtonController* button = Button(record);
    button->Trigger(false);
    // Plays about half a second, so the pause happens well away from the start and a restart could
    // not be mistaken for a resume.
    Hear(44100 / 2);
    button->Trigger(true);
    EXPECT_TRUE(ShowsIcon(button, "pause"));
    EXPECT_EQ(button->GetBackgroundColour(), button->NormalColour());
    ASSERT_TRUE(Until([&] { return !button->player->IsPlaying(); }));
    // Read only after the player has come to rest, since the position still moves during the fade.
    // The bound of 0.3 leaves room below the half second pulled.
    const double paused = button->player->GetPositionSeconds();
    EXPECT_GT(paused, 0.3);
    button->Trigger(false);
    EXPECT_TRUE(button->player->IsPlaying());
    EXPECT_NEAR(button->player->GetPositionSeconds(), paused, 0.05) << "resumes where it paused";
    EXPECT_TRUE(ShowsIcon(button, "play_red"));
}

// Covers the two other trigger modes. With mode 1 a second trigger starts the sound again from the
// beginning; with mode 2 the mouse button holds it.
TEST_F(JingleButton, ScratchRestartsAndPunchPlaysWhileHeld)
{
    qbrJingleData record = Record(tone, "Tone");
    record.fadeOut = 0;
    record.triggerMode = 1;
    qbrButtonController* scratch = Button(record);
    scratch->Trigger(false);
    Hear(44100 / 2);
    ASSERT_GT(scratch->player->GetPositionSeconds(), 0.3);
    scratch->Trigger(false);
    EXPECT_TRUE(scratch->player->IsPlaying());
    // The position was beyond 0.3 before the second trigger, so a value below 0.1 can only come
    // from going back to the start.
    EXPECT_LT(scratch->player->GetPositionSeconds(), 0.1);
    scratch->Stop(0);

    record.triggerMode = 2;
    qbrButtonController* punch = Button(record);
    // The handlers are called directly with events built here, so the test needs neither a pointer
    // over the button nor focus. A mouse event made this way has no modifier set and therefore
    // counts as a plain press.
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    punch->OnLeftDown(down);
    EXPECT_TRUE(punch->player->IsPlaying());
    wxMouseEvent up(wxEVT_LEFT_UP);
    punch->OnLeftUp(up);
    // The fade is still 0 from the record above, so the release has to end the sound before the
    // handler returns.
    EXPECT_FALSE(punch->player->IsPlaying());
    // A hotkey or MIDI trigger toggles: only the mouse release stops a punch.
    punch->Trigger(false);
    EXPECT_TRUE(punch->player->IsPlaying());
    punch->Trigger(false);
    EXPECT_FALSE(punch->player->IsPlaying());
}

// Both buttons play the same 0.2 second tone from nearly the same moment. When the first has
// ended, the second has reached its end too and must have gone round.
TEST_F(JingleButton, TrackEndBringsTheButtonBackButALoopGoesOn)
{
    const std::string shortTone = Tone("short.wav", 0.2);
    qbrButtonController* once = Button(Record(shortTone, "Once"));
    qbrJingleData looping = Record(shortTone, "Loop");
    looping.loop = true;
    qbrButtonController* loop = Button(looping);
    EXPECT_TRUE(loop->loopIcon->IsShown());
    EXPECT_FALSE(once->loopIcon->IsShown());
    once->Trigger(false);
    loop->Trigger(false);
    ASSERT_TRUE(Until([&] { return !once->player->IsPlaying(); }));
    EXPECT_EQ(once->GetBackgroundColour(), once->NormalColour());
    EXPECT_TRUE(ShowsIcon(once, "stop"));
    // Half a second more is two and a half lengths of the tone, so the loop passes its end again
    // at least twice before it is checked.
    Hear(44100 / 2);
    EXPECT_TRUE(loop->player->IsPlaying()) << "a looping button never ends";
    EXPECT_TRUE(ShowsIcon(loop, "play_red"));
}

// A file that cannot be opened leaves a button without sound whose title carries both the
// description and the reason, in red.
TEST_F(JingleButton, FailedLoadShowsTheReason)
{
    const wxString missing = W(dir / "missing.wav");
    qbrJingleData record;
    record.path = missing;
    record.description = "Gone";
    qbrButtonController* button = Button(record);
    EXPECT_FALSE(button->loaded);
    EXPECT_FALSE(button->timeLabel->IsShown());
    EXPECT_EQ(button->titleLabel->GetForegroundColour(), *wxRED);
    wxString shown = button->titleLabel->GetLabel();
    // The title is wrapped by line breaks in its text, and where they fall depends on the width
    // and the font. Turning them back into spaces lets the text be compared whatever the wrapping.
    shown.Replace("\n", " ");
    EXPECT_TRUE(shown.StartsWith("Gone ")) << shown;
    EXPECT_TRUE(shown.EndsWith("File '" + missing + "' could not be loaded!")) << shown;
    // A new size wraps the title again. That must start from the text with the reason, not from
    // the description alone.
    button->SetSize(300, 120);
    shown = button->titleLabel->GetLabel();
    shown.Replace("\n", " ");
    EXPECT_TRUE(shown.EndsWith("could not be loaded!")) << "the reason stays when the button is resized";
    button->Trigger(false);
    EXPECT_EQ(button->GetBackgroundColour(), button->playColour) << "like an empty button: a flash";
}

// The label joins the hotkey and the note with a bar only when both are set; one alone stands
// without it, and with neither the label is empty. Note 60 is written as C3 here.
TEST_F(JingleButton, TriggerLabelShowsHotkeyAndNote)
{
    struct Case {
        const char* hotkey;
        const char* midi;
        const char* label;
    };
    const Case cases[] = {{"65,1,0,0", "note_on;1;60", "Ctrl-A | C3"},
                          {"65,1,0,0", "", "Ctrl-A"},
                          {"", "note_on;1;60", "C3"},
                          {"", "", ""}};
    for (const Case& c : cases) {
        qbrJingleData record;
        record.hotkey = c.hotkey;
        record.midiTrigger = c.midi;
        qbrButtonController* button = Button(record);
        EXPECT_EQ(button->triggerLabel->GetLabel(), c.label) << c.label;
        // Looks at the first character of the string: an empty one must leave no registration
        // object behind.
        EXPECT_EQ(button->hotkeyRegistration != nullptr, *c.hotkey != 0);
        EXPECT_EQ(button->midiRegistration != nullptr, *c.midi != 0);
    }
    // Loading again replaces the registrations.
    qbrButtonController* button = page->GetButtons().front();
    // The first button has a hotkey that the second one uses too. Loading an empty record into it
    // must remove exactly its own entry, so the registry has to keep one entry for each button
    // even when the keys are equal.
    const size_t hotkeys = wxGetApp().hotkeyRegistry.size();
    button->LoadFile(qbrJingleData());
    EXPECT_EQ(wxGetApp().hotkeyRegistry.size(), hotkeys - 1);
}

// A record without a description takes both texts from the file; one with a description keeps its
// own texts. The tags are joined as artist, dash, title, with whichever is there used alone, and
// the file name stands in when both are empty.
TEST_F(JingleButton, DescriptionComesFromTagsOrTheFileName)
{
    struct Case {
        const char* file;
        testsupport::WavTags tags;
        const char* description;
    };
    // The last row pins a detail of the fallback: name and extension are joined by a dot, so a
    // file without an extension gets a trailing one. It must load all the same.
    const Case cases[] = {{"both.wav", {"Title", "Artist"}, "Artist - Title"},
                          {"artist.wav", {"", "Artist"}, "Artist"},
                          {"title.wav", {"Title", ""}, "Title"},
                          {"plain.wav", {}, "plain.wav"},
                          {"noextension", {}, "noextension."}};
    for (const Case& c : cases) {
        const std::string path = dir / c.file;
        testsupport::WriteWav(path, std::vector<float>(2000, 0.1f), 8000, true, c.tags);
        qbrJingleData record = Record(path);
        // This comment has to disappear, because the missing description makes the file the source
        // of both texts.
        record.comment = "kept?";
        qbrButtonController* button = Button(record);
        EXPECT_EQ(button->GetData().description, c.description) << c.file;
        EXPECT_EQ(button->GetData().comment, "") << "the comment comes from the file's tag too";
        EXPECT_TRUE(button->loaded) << c.file;
    }
    qbrJingleData named = Record(tone, "Given");
    named.comment = "mine";
    qbrButtonController* button = Button(named);
    EXPECT_EQ(button->GetData().description, "Given");
    EXPECT_EQ(button->GetData().comment, "mine");
    EXPECT_EQ(button->GetToolTipText(), "Given\n--\nmine");
}

// The gain can be changed on the player after loading, so saving must read it back from there.
// Without a loaded file the player has no gain worth keeping, and the record's value must come
// through unchanged.
TEST_F(JingleButton, GainIsTakenFromThePlayerOnlyWhileLoaded)
{
    qbrJingleData record = Record(tone, "Loaded");
    record.gain = 1.5f;
    qbrButtonController* loaded = Button(record);
    loaded->player->SetGain(2.0f);
    EXPECT_FLOAT_EQ(loaded->GetJingleData().gain, 2.0f);
    EXPECT_FLOAT_EQ(loaded->GetData().gain, 2.0f);

    qbrJingleData gone;
    gone.path = W(dir / "missing.wav");
    gone.gain = 0.7f;
    qbrButtonController* missing = Button(gone);
    EXPECT_FLOAT_EQ(missing->GetJingleData().gain, 0.7f) << "a missing file keeps the stored gain";
}

// Calls Play directly instead of Trigger, so the flash of an empty button does not come into it.
// The look must already be back to stopped when the call returns.
TEST_F(JingleButton, PlayThatDoesNotStartLooksStoppedAgain)
{
    qbrButtonController* button = Button(qbrJingleData());
    button->Play();
    EXPECT_FALSE(button->player->IsPlaying());
    EXPECT_EQ(button->GetBackgroundColour(), button->NormalColour());
    EXPECT_TRUE(ShowsIcon(button, "stop"));
}

// The two other buttons have to be playing before the stopper is triggered. It must end the one
// that allows it, spare the one that does not and leave itself running.
TEST_F(JingleButton, StopOthersSparesPlayersThatMayNotBeStopped)
{
    qbrButtonController* plain = Button(Record(tone, "Plain"));
    qbrJingleData keep = Record(tone, "Keep");
    keep.canBeStopped = false;
    qbrButtonController* kept = Button(keep);
    qbrJingleData boss = Record(tone, "Boss");
    boss.shouldStopOthers = true;
    qbrButtonController* stopper = Button(boss);
    plain->Trigger(false);
    kept->Trigger(false);
    stopper->Trigger(false);
    EXPECT_FALSE(plain->player->IsPlaying());
    EXPECT_TRUE(kept->player->IsPlaying());
    EXPECT_TRUE(stopper->player->IsPlaying());
}

TEST_F(JingleButton, HotkeyHookTriggersTheButton)
{
    qbrButtonController* button = Button(Record(tone, "Hook"));
    // Asserted first, because calling an empty hook would end the whole test program and not just
    // this test.
    ASSERT_NE(PellwickWXframeMain::triggerButton, nullptr);
    PellwickWXframeMain::triggerButton(button);
    EXPECT_TRUE(button->player->IsPlaying());
}

// Loads each record twice, once the plain way and once with a stream opened beforehand, and
// compares what the two buttons show. The failing records matter as much as the good ones: the
// error text and its colour must be the same by both ways.
TEST_F(JingleButton, FilesOpenedAheadLoadAsFilesOpenedOneByOne)
{
    const std::string tagged = dir / "tagged.wav";
    testsupport::WriteWav(tagged, std::vector<float>(2000, 0.1f), 8000, true, {"Title", "Artist"});
    const std::string text = dir / "notes.wav";
    testsupport::WriteFile(text, "not a sound");
    struct Case {
        const char* name;
        qbrJingleData record;
        bool loads;
    };
    // The same file appears twice in one batch, so each record must get a stream of its own. The
    // text file has a sound file's extension, so it fails by its content and not by its name.
    const Case cases[] = {{"tags", Record(tagged), true},
                          {"same file again", Record(tagged), true},
                          {"described", Record(tone, "Tone"), true},
                          {"missing", Record(dir / "missing.wav"), false},
                          {"not audio", Record(text), false},
                          {"no file", Record("", "Actions only"), false}};
    std::vector<qbrJingleData> records;
    for (const Case& c : cases)
        records.push_back(c.record);
    std::vector<qbrButtonPreload> preloads = qbrButtonController::PreloadFiles(records);
    // There must be one result for each record, in the same order and including those that failed,
    // because the loop below pairs them by index.
    ASSERT_EQ(preloads.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(preloads[i].stream != 0, c.loads) << c.name;
        qbrButtonController* alone = Button(c.record);
        // Built by hand instead of through the fixture's helper, since the preload has to go into
        // LoadFile. The button joins the page afterwards, as the second of its pair.
        auto* ahead = new qbrButtonController(page, -1, page->bus);
        ahead->LoadFile(c.record, &preloads[i]);
        page->AddButton(ahead);
        // Zero means no stream. After loading, the player owns the stream and the preload must no
        // longer refer to it; for records that failed it was zero from the start.
        EXPECT_EQ(preloads[i].stream, 0u) << c.name << ": the player took the stream";
        EXPECT_EQ(ahead->loaded, c.loads) << c.name;
        EXPECT_EQ(ahead->loaded, alone->loaded) << c.name;
        EXPECT_EQ(ahead->GetData().description, alone->GetData().description) << c.name;
        EXPECT_EQ(ahead->GetData().comment, alone->GetData().comment) << c.name;
        EXPECT_EQ(ahead->titleLabel->GetLabelText(), alone->titleLabel->GetLabelText()) << c.name;
        EXPECT_EQ(ahead->titleLabel->GetForegroundColour(), alone->titleLabel->GetForegroundColour()) << c.name;
        EXPECT_EQ(ahead->timeLabel->GetLabel(), alone->timeLabel->GetLabel()) << c.name;
        EXPECT_EQ(ahead->timeLabel->IsShown(), alone->timeLabel->IsShown()) << c.name;
    }
    // Each round adds two buttons, the plain one at 2i and the preloaded one at 2i + 1. Index 1 is
    // thus the preloaded button of the first record, and index 5 that of the third, the described
    // tone.
    EXPECT_EQ(page->GetButtons()[1]->GetData().description, "Artist - Title");
    // A player that took a stream opened ahead plays it.
    qbrButtonController* played = page->GetButtons()[5];
    ASSERT_EQ(played->GetData().description, "Tone");
    played->Trigger(false);
    EXPECT_TRUE(Until([&] { return Peak(441) > 0.05f; }));
}

TEST_F(JingleButton, MeasuredTextsFollowTheirTextAndFont)
{
    qbrJingleData record = Record(tone, "A title long enough to be wrapped over more than one line");
    qbrButtonController* button = Button(record);
    page->grid->SetCols(2);
    page->Layout();
    module->Show();
    // Wrapping depends on the real width, so the test waits until the button is on screen and has
    // been laid out.
    ASSERT_TRUE(guitest::RunUntil([&] { return button->IsShownOnScreen() && button->GetSize().x > 100; }));

    // A size measured before is given again only for the same text in the same font.
    qbrButtonText* time = button->timeLabel;
    time->SetLabelText("-00:02");
    const wxSize small = time->TextSize();
    time->SetLabelText("-00:02 and more");
    EXPECT_GT(time->TextSize().x, small.x);
    time->SetLabelText("-00:02");
    // Going back to the first text must give the first size, not the one measured last.
    EXPECT_EQ(time->TextSize(), small);
    wxFont big = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    big.SetPointSize(big.GetPointSize() * 3);
    time->SetFont(big);
    EXPECT_GT(time->TextSize().y, small.y);

    // The title wraps in the font it is shown in, on every new size.
    const auto lines = [&] { return button->titleLabel->GetLabelText().Freq('\n') + 1; };
    // Counted while the button has its normal font and laid-out size; the end of the test returns
    // to both and expects this number again.
    const int before = lines();
    record.customLayout = true;
    record.font = big;
    button->LoadFile(record);
    // One pixel is enough to make the button lay itself out again, whereas setting the size it
    // already has would change nothing.
    button->SetSize(button->GetSize() + wxSize(0, 1));
    EXPECT_GT(lines(), before);
    record.font = wxFont();
    record.customLayout = false;
    button->LoadFile(record);
    // Takes the added pixel away, which both triggers another layout and restores the size at
    // which the lines were first counted.
    button->SetSize(button->GetSize() - wxSize(0, 1));
    EXPECT_EQ(lines(), before);
}

TEST_F(JingleButton, PartsAreDrawnInsideTheButtonsOwnWindow)
{
    qbrJingleData record = Record(tone, "A title long enough to be wrapped over more than one line");
    record.loop = true;
    record.hotkey = "65,1,0,0";
    qbrButtonController* button = Button(record);
    qbrButtonController* empty = Button(Record("", "No audio"));
    page->grid->SetCols(2);
    page->Layout();
    module->Show();
    ASSERT_TRUE(guitest::RunUntil([&] { return button->IsShownOnScreen() && button->GetSize().x > 100; }));
    // Icons and texts are drawn by the button and are no child windows, so their rectangles are in
    // its client coordinates and can be compared with the client area directly.
    EXPECT_TRUE(button->GetChildren().empty()) << "one window per button";
    const wxRect client(button->GetClientSize());
    const wxRect title = button->titleLabel->rect;
    const wxRect state = button->stateIcon->rect;
    const wxRect loop = button->loopIcon->rect;
    const wxRect time = button->timeLabel->rect;
    const wxRect trigger = button->triggerLabel->rect;
    for (const wxRect& part : {title, state, loop, time, trigger}) {
        EXPECT_FALSE(part.IsEmpty());
        EXPECT_TRUE(client.Contains(part)) << part.x << "," << part.y << " " << part.width << "x" << part.height;
    }
    EXPECT_LE(title.GetBottom(), std::min({state.GetTop(), time.GetTop(), trigger.GetTop()})) << "title above the row";
    EXPECT_FALSE(loop.Intersects(state));
    // Together these checks fix the order in the row below the title: time before trigger label,
    // loop icon before state icon, and the state icon within ten pixels of the right edge.
    EXPECT_LT(loop.GetRight(), state.GetLeft()) << "the state icon is the rightmost";
    EXPECT_LT(time.GetRight(), trigger.GetLeft());
    EXPECT_GT(state.GetRight(), client.GetRight() - 10);
    EXPECT_NE(button->titleLabel->GetLabelText().Find('\n'), wxNOT_FOUND) << "wrapped to the button's width";
    EXPECT_EQ(button->triggerLabel->GetLabel(), "Ctrl-A");
    // Without audio the title has the whole button.
    EXPECT_TRUE(empty->stateIcon->rect.IsEmpty());
    // The comparison is fair because the grid gives both buttons cells of equal size; the extra
    // height is the row that the empty button lacks.
    EXPECT_GT(empty->titleLabel->rect.height, title.height);

    // What the screen shows: the icons and texts are painted over the button's colour. A capture may come
    // between two paints, so the screen is captured again until every part shows.
    const std::string shot = testsupport::ArtifactsDir() + "/jingle-buttons.png";
    const wxRect area = page->GetScreenRect();
    wxImage image;
    auto capture = [&] {
        // ImageMagick's import takes the picture from the X root window, so it shows what really
        // reached the screen. The crop is the page's screen rectangle, and +repage drops its
        // offset, which makes the page's top left corner pixel 0,0 of the image.
        testsupport::RunProcess({"import", "-window", "root", "-crop",
                                 wxString::Format("%dx%d+%d+%d", area.width, area.height, area.x, area.y).ToStdString(),
                                 "+repage", shot});
        return image.LoadFile(shot, wxBITMAP_TYPE_PNG);
    };
    // A part counts as painted when at least one pixel in it differs from the button's colour by
    // more than 40 in some channel: 200 against 150 counts, 200 against 170 does not. Screen
    // coordinates are reduced by the page's origin to get image coordinates, and pixels outside
    // the image are skipped.
    auto painted = [&](const wxRect& part) {
        const wxRect screen(button->ClientToScreen(part.GetTopLeft()), part.GetSize());
        const wxColour back = button->GetBackgroundColour();
        for (int y = screen.y - area.y; y < screen.GetBottom() - area.y; ++y)
            for (int x = screen.x - area.x; x < screen.GetRight() - area.x; ++x)
                if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight() &&
                    (std::abs(image.GetRed(x, y) - back.Red()) > 40 || std::abs(image.GetGreen(x, y) - back.Green()) > 40 ||
                     std::abs(image.GetBlue(x, y) - back.Blue()) > 40))
                    return true;
        return false;
    };
    // The result is dropped on purpose: if the wait runs out, the checks below look at the last
    // capture and name the part that is missing.
    guitest::RunUntil(
        [&] { return capture() && painted(state) && painted(loop) && painted(title) && painted(time); });
    EXPECT_TRUE(painted(state)) << "state icon";
    EXPECT_TRUE(painted(loop)) << "loop icon";
    EXPECT_TRUE(painted(title)) << "title";
    EXPECT_TRUE(painted(time)) << "remaining time";
}

} // namespace
