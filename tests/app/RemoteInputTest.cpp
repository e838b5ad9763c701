// The rule for boxes that remote input raises: at most one open at a time, the others logged and
// answered "cancel" without opening, so that commands handled inside a box's loop cannot stack boxes.
#include "GuiTestSupport.h"

#include "app/RemoteInput.h"

#include <gtest/gtest.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Stands in for the modal loop of the boxes: what a box would run while it is open.
struct Boxes {
    int open = 0;
    int mostOpen = 0;
    int shown = 0;
    int refused = 0;

    // Opens a box as the program's hook does; `during` runs inside its loop. The answer it got.
    int Show(const wxString& text, const std::function<void()>& during = {})
    {
        wxMessageDialog box(nullptr, text, "Message");
        const int refusedAnswer = EnterModalBox(&box);
        if (refusedAnswer != wxID_NONE) {
            ++refused;
            return refusedAnswer;
        }
        ++shown;
        mostOpen = std::max(mostOpen, ++open);
        if (during)
            during();
        --open;
        ExitModalBox(&box);
        return wxID_OK;
    }
};

} // namespace

TEST(RemoteInput, AFloodOfCommandsThatEachOpenABoxKeepsOneOpen)
{
    guitest::LogLines().clear();
    Boxes boxes;
    int handled = 0;
    // Each command opens a box, and the commands that arrive meanwhile are handled inside its loop, as
    // OSC messages are: 4000 of them would otherwise nest 4000 loops.
    std::function<void()> command;
    command = [&] {
        RemoteInputScope remote;
        ++handled;
        boxes.Show("No stream playing!", [&] {
            while (handled < 4000)
                command();
        });
    };
    command();
    EXPECT_EQ(handled, 4000);
    EXPECT_EQ(boxes.shown, 1);
    EXPECT_EQ(boxes.mostOpen, 1);
    EXPECT_EQ(boxes.refused, 3999);
    EXPECT_FALSE(HandlingRemoteInput());
    EXPECT_TRUE(guitest::LogContains(
        "app: a box from remote input was not shown because another one is open: Message: No stream playing!"));

    // Once the box is answered, the next command may open one again.
    {
        RemoteInputScope remote;
        EXPECT_EQ(boxes.Show("again"), wxID_OK);
    }
    EXPECT_EQ(boxes.shown, 2);
}

TEST(RemoteInput, WhatRunsInsideARemoteBoxIsRemoteOnlyIfItComesFromThere)
{
    Boxes boxes;
    EXPECT_FALSE(HandlingRemoteInput());
    EXPECT_EQ(boxes.Show("local"), wxID_OK) << "a box of the operator's own is no remote box";
    {
        RemoteInputScope remote;
        EXPECT_TRUE(HandlingRemoteInput());
        boxes.Show("remote", [&] {
            // A timer or a thread's news inside the remote box: its box opens (one more level, no more).
            EXPECT_FALSE(HandlingRemoteInput());
            EXPECT_EQ(boxes.Show("local inside", [&] {
                // A remote command inside that local box: the remote box is still open.
                RemoteInputScope inner;
                EXPECT_EQ(boxes.Show("remote inside"), wxID_CANCEL);
            }),
                      wxID_OK);
        });
        EXPECT_TRUE(HandlingRemoteInput()) << "back in the command that opened the box";
        // A scope that marks nothing (a connect that was not asked for remotely) changes nothing.
        RemoteInputScope notRemote(false);
        EXPECT_TRUE(HandlingRemoteInput());
    }
    EXPECT_FALSE(HandlingRemoteInput());
    {
        RemoteInputScope notRemote(false);
        EXPECT_FALSE(HandlingRemoteInput());
    }
    EXPECT_EQ(boxes.shown, 3);
    EXPECT_EQ(boxes.refused, 1);
    EXPECT_EQ(boxes.mostOpen, 2);
}
