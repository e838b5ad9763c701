// What the mixer looks like on a display of its own: another window on a shared display may cover it.
#include "MixerWindowFixture.h"

namespace {

// What the screen shows of a shown mixer, captured as another client sees it, and the toolkit's critical
// warnings meanwhile.
class MixerScreen : public MixerWindow {
protected:
    void ShowBeside(wxWindow *other)
    {
        auto *sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(mixer, 1, wxEXPAND);
        sizer->Add(other, 0, wxEXPAND);
        frame->SetSizer(sizer);
        frame->SetSize(900, 500);
        mixer->Show();
        frame->Show();
        frame->Layout();
        ASSERT_TRUE(RunUntil([&] { return mixer->IsShownOnScreen() && other->IsShownOnScreen(); }));
        // The pointer rests off the frame, so no tooltip covers a box that is looked at.
        const wxSize display = wxGetDisplaySize();
        testsupport::RunProcess({"xdotool", "mousemove", std::to_string(display.x - 1), std::to_string(display.y - 1)});
    }
    void TearDown() override
    {
        frame->SetSizer(nullptr);
        MixerWindow::TearDown();
    }
    // `window` (the frame by default) as the screen shows it; also kept as `name` in the test artifacts.
    bool Capture(const std::string &name = "mixer-screen.png", wxWindow *window = nullptr)
    {
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxImage::AddHandler(new wxPNGHandler);
        frameRect = (window ? window : frame)->GetScreenRect();
        const std::string path = testsupport::ArtifactsDir() + "/" + name;
        testsupport::RunProcess(
            {"import", "-window", "root", "-crop",
             wxString::Format("%dx%d+%d+%d", frameRect.width, frameRect.height, frameRect.x, frameRect.y).ToStdString(),
             "+repage", path});
        return screen.LoadFile(path, wxBITMAP_TYPE_PNG) && screen.GetSize() == frameRect.GetSize();
    }
    // How far apart two boxes' check marks look: the summed colour difference of the squares at their
    // left ends, as high as the lower box and centred in each, where they match best within 3 pixels (a box
    // laid out taller than the other holds its mark lower).
    long Difference(wxWindow *a, wxWindow *b) const
    {
        if (!screen.IsOk())
            return -1;
        const int side = std::min(a->GetSize().y, b->GetSize().y);
        const wxPoint pa = a->GetScreenPosition() - frameRect.GetPosition() + wxPoint(0, (a->GetSize().y - side) / 2);
        const wxPoint pb = b->GetScreenPosition() - frameRect.GetPosition() + wxPoint(0, (b->GetSize().y - side) / 2);
        const wxRect inside(screen.GetSize());
        long best = -1;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                long sum = 0;
                for (int y = 0; y < side && sum >= 0; ++y)
                    for (int x = 0; x < side; ++x) {
                        const wxPoint qa = pa + wxPoint(x, y), qb = pb + wxPoint(x + dx, y + dy);
                        if (!inside.Contains(qa) || !inside.Contains(qb)) {
                            sum = -1;
                            break;
                        }
                        sum += std::abs(screen.GetRed(qa.x, qa.y) - screen.GetRed(qb.x, qb.y)) +
                               std::abs(screen.GetGreen(qa.x, qa.y) - screen.GetGreen(qb.x, qb.y)) +
                               std::abs(screen.GetBlue(qa.x, qa.y) - screen.GetBlue(qb.x, qb.y));
                    }
                if (sum >= 0 && (best < 0 || sum < best))
                    best = sum;
            }
        return best;
    }
    // The toolkit's critical warnings so far in this process; each is still printed.
    static int Criticals()
    {
        static const bool counting = [] {
            g_log_set_writer_func(
                [](GLogLevelFlags level, const GLogField *fields, gsize count, gpointer data) {
                    if (level & G_LOG_LEVEL_CRITICAL)
                        ++criticals;
                    return g_log_writer_default(level, fields, count, data);
                },
                nullptr, nullptr);
            return true;
        }();
        (void)counting;
        return criticals.load();
    }

    static inline std::atomic<int> criticals{0};
    wxImage screen;
    wxRect frameRect;
};

TEST_F(MixerScreen, TalkoverBoxesLookAsTheyAreTickedAndTheirLabelFits)
{
    AddOutput("Main");
    outputVirtual *lowered = AddBus("Player", "pplayer_1");
    outputVirtual *kept = AddBus("Jingles", "jplayer_1");
    kept->talkoverAllowed = false;
    MakeMixer();
    auto *loweredBox = StripOf<audioMixerPanelSource>(lowered)->talkoverCheck;
    auto *keptBox = StripOf<audioMixerPanelSource>(kept)->talkoverCheck;
    // Plain boxes show how the theme draws a ticked and an unticked one.
    auto *plain = new wxPanel(frame);
    auto *ticked = new wxCheckBox(plain, wxID_ANY, "Enable Talkover");
    ticked->SetValue(true);
    auto *unticked = new wxCheckBox(plain, wxID_ANY, "Enable Talkover");
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(ticked, 0, wxALL, 5);
    column->Add(unticked, 0, wxALL, 5);
    plain->SetSizer(column);
    ShowBeside(plain);
    const int before = Criticals();

    // A box looks like a plain one when its check mark is clearly nearer to that one's than to the other
    // kind's: a ticked box drawn on the strip's colour was twice as near to an unticked one, while a ticked box on
    // a busy shared display was once seen a third of the way to an unticked one. A capture may come before a
    // paint: the screen is looked at again until it shows what is wanted.
    const auto looksLike = [&](wxWindow *box, wxWindow *reference, wxWindow *other) {
        const long off = Difference(box, reference);
        const long otherOff = Difference(box, other);
        return off >= 0 && otherOff >= 0 && off * 3 < otherOff * 2;
    };
    const auto showsTicks = [&] {
        return Capture("mixer-talkover.png") && looksLike(loweredBox, ticked, unticked) &&
               looksLike(keptBox, unticked, ticked);
    };
    const auto told = [&] {
        return ::testing::Message() << "the ticked box is " << Difference(loweredBox, ticked) << " from a ticked one, "
                                    << Difference(loweredBox, unticked) << " from an unticked one; those two are "
                                    << Difference(ticked, unticked) << " apart";
    };
    EXPECT_TRUE(RunUntil(showsTicks)) << "as made: " << told();

    // Talkover on: the box says so and blinks, red and back, and its label fits in it.
    lowered->talkoverActive = true;
    EXPECT_TRUE(RunUntil([&] { return loweredBox->GetLabel() == "Talkover active!" && !loweredBox->IsEnabled(); }));
    // It blinks, and a capture holds the loop up for longer than a blink on a busy machine: the screen is looked
    // at only while the box is red and once the loop had time to draw it so.
    const auto showsRed = [&] {
        if (!loweredBox->UseBackgroundColour())
            return false;
        RunUntil([] { return false; }, std::chrono::milliseconds(30));
        if (!loweredBox->UseBackgroundColour() || !Capture("mixer-talkover-active.png"))
            return false;
        const wxRect box = wxRect(loweredBox->GetScreenPosition() - frameRect.GetPosition(), loweredBox->GetSize())
                               .Intersect(wxRect(screen.GetSize()));
        int red = 0;
        for (int y = box.y; y <= box.GetBottom(); ++y)
            for (int x = box.x; x <= box.GetRight(); ++x)
                red += screen.GetRed(x, y) > 200 && screen.GetGreen(x, y) < 80 && screen.GetBlue(x, y) < 80;
        // Most of the box, around its mark and its label.
        return !box.IsEmpty() && red * 3 > box.width * box.height;
    };
    EXPECT_TRUE(RunUntil(showsRed));
    EXPECT_TRUE(RunUntil([&] { return !loweredBox->UseBackgroundColour(); }));
    EXPECT_TRUE(RunUntil([&] { return loweredBox->UseBackgroundColour(); }));
    loweredBox->InvalidateBestSize();
    EXPECT_GE(loweredBox->GetSize().x, loweredBox->GetBestSize().x);
    EXPECT_EQ(Criticals() - before, 0) << "critical warnings of the toolkit while talkover was on";

    // Off again: the ticked box looks ticked once more.
    lowered->talkoverActive = false;
    EXPECT_TRUE(RunUntil([&] { return loweredBox->GetLabel() == "Enable Talkover" && loweredBox->IsEnabled(); }));
    EXPECT_TRUE(RunUntil(showsTicks)) << "after talkover: " << told();
}

// The settings of a mono output on the right channel of a device, beside Main out on the same device,
// open on that channel; a picture of the dialog goes to the test artifacts.
TEST_F(MixerScreen, TheSettingsOfAMonoOutputOnTheRightChannelShowThatChannel)
{
    AddOutput("Main out");
    auto *monitor = new qbrAudioOutput("Monitor");
    app.m_hardwareOutputs.push_back(monitor);
    mixerChannelConfig config = DummyConfig("Monitor", "mono");
    config.channel1 = 1;
    config.channel2 = -1;
    ASSERT_TRUE(monitor->Init(config, true));
    MakeMixer(); // not shown: nothing covers the dialog
    bool captured = false;
    qbrAudioDialogConfigChannel::runOverride = [&](qbrAudioDialogConfigChannel &dialog) {
        EXPECT_EQ(dialog.panel->typeChoice->GetStringSelection(), "Mono");
        EXPECT_EQ(dialog.panel->channel1Choice->GetStringSelection(), "Dummy channel two");
        EXPECT_FALSE(dialog.panel->channel2Choice->IsShown());
        dialog.Show();
        EXPECT_TRUE(RunUntil([&] { return dialog.IsShownOnScreen(); }));
        // The picture is taken again until it shows the dialog's controls drawn: the caption field in its
        // own colour, not what lay behind it.
        wxTextCtrl *field = dialog.panel->captionText;
        const wxColour fieldColour = field->GetBackgroundColour();
        captured = RunUntil([&] {
            dialog.Refresh();
            dialog.Update();
            if (!Capture("output-settings-mono-right.png", &dialog))
                return false;
            const wxPoint at =
                field->GetScreenPosition() - frameRect.GetPosition() + wxPoint(4, field->GetSize().y / 2);
            return wxRect(screen.GetSize()).Contains(at) &&
                   wxColour(screen.GetRed(at.x, at.y), screen.GetGreen(at.x, at.y), screen.GetBlue(at.x, at.y)) ==
                       fieldColour;
        });
        dialog.Hide();
        return int(wxID_OK);
    };
    StripOf<audioMixerPanelOutput>(monitor)->ShowHardwareSettings();
    EXPECT_TRUE(captured);
    EXPECT_EQ(monitor->GetChannelConfig(), "mono");
    EXPECT_EQ(monitor->GetChannel1(), 1);
}

} // namespace
