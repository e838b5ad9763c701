// The transport buttons under a person's hands: a click plays, and the keys pressed after it go to the
// hotkeys, never to the clicked button again (real pointer and keys, window manager running).
#include "ModuleFixture.h"

#include "GuiTestSupport.h"

#include "audio/AudioTrack.h"

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

using namespace moduletest;

TEST_F(ModuleTest, KeysAfterAClickOnATransportButtonDoNotFireItAgain)
{
    qbrPlaylist* playlist = AddPlaylist("Show", {0.1f, 0.2f, 0.3f, 0.4f}, 2.0);
    QuenbarModulePlaylistPlayer* module = NewModule();
    module->Show();
    frame->Show();
    frame->SendSizeEvent();
    frame->Raise();
    ASSERT_TRUE(guitest::RunUntil([&] { return module->nextButton->IsShownOnScreen(); }));
    guitest::RunFor(std::chrono::milliseconds(300));

    wxUIActionSimulator sim;
    sim.MouseMove(module->nextButton->GetScreenRect().GetPosition() + module->nextButton->GetSize() / 2);
    sim.MouseClick();
    ASSERT_TRUE(guitest::RunUntil([&] { return module->currentTrack != nullptr; }));
    ASSERT_EQ(IndexOf(playlist, module->currentTrack), 0);
    ASSERT_TRUE(guitest::RunUntil([&] { return module->pausePlayButton->IsEnabled(); }));

    struct Case {
        const char* name;
        int key;
    };
    for (const Case& c : {Case{"Space", ' '}, Case{"Enter", WXK_RETURN}}) {
        SCOPED_TRACE(c.name);
        sim.Char(c.key);
        guitest::RunFor(std::chrono::milliseconds(400));
        EXPECT_EQ(IndexOf(playlist, module->currentTrack), 0) << "the key skipped a track";
    }
    EXPECT_NE(wxWindow::FindFocus(), module->nextButton);

    // The pause button too: the key neither pauses nor continues again.
    sim.MouseMove(module->pausePlayButton->GetScreenRect().GetPosition() + module->pausePlayButton->GetSize() / 2);
    sim.MouseClick();
    ASSERT_TRUE(guitest::RunUntil([&] { return module->pausePlayButton->GetLabel() != module->pauseLabel; }));
    const wxString paused = module->pausePlayButton->GetLabel();
    sim.Char(' ');
    guitest::RunFor(std::chrono::milliseconds(400));
    EXPECT_EQ(module->pausePlayButton->GetLabel(), paused);
}
