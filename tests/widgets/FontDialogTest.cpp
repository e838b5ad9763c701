// The label font dialog and the button-layout panel that opens it.
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"
#include "widgets/DialogFontSelect.h"
#include "widgets/PanelJingleLayout.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/clrpicker.h>
#include <wx/combobox.h>
#include <wx/fontenum.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>

using widgettest::ChildrenOf;

namespace {

std::vector<wxString> Items(const wxComboBox* combo)
{
    std::vector<wxString> items;
    for (unsigned i = 0; i < combo->GetCount(); ++i)
        items.push_back(combo->GetString(i));
    return items;
}

std::vector<wxString> StandardSizes()
{
    const wxArrayString& sizes = qbrDialogFontSelect::StandardSizes();
    return std::vector<wxString>(sizes.begin(), sizes.end());
}

// Sets a fractional size, so the rounding tests can start from values such as 10.4.
wxFont BaseFont(double points)
{
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetFractionalPointSize(points);
    return font;
}

// The dialog's three lists and picker, found as the user sees them.
struct FontDialogControls {
    // Finds the controls by their order among the dialog's children: face, size, style. A new
    // combo box placed before them would shift this mapping. The pointers belong to the dialog and
    // are valid only while it lives.
    explicit FontDialogControls(qbrDialogFontSelect* dialog)
    {
        const auto combos = ChildrenOf<wxComboBox>(dialog);
        EXPECT_EQ(combos.size(), 3u);
        face = combos.at(0);
        size = combos.at(1);
        style = combos.at(2);
        picker = ChildrenOf<wxColourPickerCtrl>(dialog).at(0);
    }
    wxComboBox* face;
    wxComboBox* size;
    wxComboBox* style;
    wxColourPickerCtrl* picker;
};

// Acts like a user's choice. SetSelection alone sends no event in wxWidgets, so the dialog would
// not notice the change without the event sent here.
void Choose(wxComboBox* combo, int index)
{
    combo->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
    event.SetEventObject(combo);
    event.SetInt(index);
    event.SetString(combo->GetString(index));
    combo->ProcessWindowEvent(event);
}

// As with the combo boxes, setting the colour does not notify anyone; the event does.
void PickColour(wxColourPickerCtrl* picker, const wxColour& colour)
{
    picker->SetColour(colour);
    wxColourPickerEvent event(picker, picker->GetId(), colour);
    picker->ProcessWindowEvent(event);
}

} // namespace

TEST(FontDialog, SizeListShowsTheRoundedSize)
{
    widgettest::TestFrame frame;
    struct Case {
        double points;
        const char* shown;
        bool inserted;
    };
    // Sizes are rounded to whole points with halves going up: 10.4 shows as 10, 10.5 as 11 and
    // 100.5 as 101. A result that is missing from the standard sizes, such as 11, is put in front
    // of them.
    for (const Case& c : {Case{11, "11", true}, Case{10.4, "10", false}, Case{10.5, "11", true}, Case{12, "12", false},
                          Case{88, "88", false}, Case{100.5, "101", true}}) {
        SCOPED_TRACE(c.points);
        qbrDialogFontSelect dialog(frame.get(), BaseFont(c.points), *wxBLACK, *wxLIGHT_GREY);
        FontDialogControls controls(&dialog);
        std::vector<wxString> expected = StandardSizes();
        if (c.inserted)
            expected.insert(expected.begin(), c.shown);
        EXPECT_EQ(Items(controls.size), expected);
        EXPECT_EQ(controls.size->GetStringSelection(), c.shown);
    }
}

TEST(FontDialog, SizeBelowOnePointIsNotApplied)
{
    widgettest::TestFrame frame;
    // 0.4 rounds to 0, which is no standard size and so becomes the first entry of the list.
    qbrDialogFontSelect dialog(frame.get(), BaseFont(0.4), *wxBLACK, *wxLIGHT_GREY);
    FontDialogControls controls(&dialog);
    ASSERT_EQ(controls.size->GetString(0), "0");
    // A valid size is applied first, so that the ignored choice of "0" can be told apart from a
    // font that never changed.
    Choose(controls.size, controls.size->FindString("12"));
    EXPECT_EQ(dialog.GetFont().GetPointSize(), 12);
    Choose(controls.size, 0);
    // The entry can be selected, but the font keeps its last usable size.
    EXPECT_EQ(dialog.GetFont().GetPointSize(), 12);
    EXPECT_TRUE(dialog.GetFont().IsOk());
}

TEST(FontDialog, ChoicesAddUpOnTheSample)
{
    widgettest::TestFrame frame;
    qbrDialogFontSelect dialog(frame.get(), BaseFont(11), *wxBLACK, *wxLIGHT_GREY);
    FontDialogControls controls(&dialog);
    Choose(controls.size, controls.size->FindString("14"));
    EXPECT_EQ(dialog.GetFont().GetPointSize(), 14);
    // A face chosen after the size keeps the size; a style keeps both.
    const int other = controls.face->GetCount() > 1 ? (controls.face->GetSelection() == 0 ? 1 : 0) : 0;
    const wxString face = controls.face->GetString(other);
    Choose(controls.face, other);
    // Index 3 is "Bold Italic", so weight and slant are both set by one choice.
    Choose(controls.style, 3);
    const wxFont font = dialog.GetFont();
    EXPECT_EQ(font.GetPointSize(), 14);
    EXPECT_EQ(font.GetFaceName(), face);
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_ITALIC);
    // Going back to "Normal" has to reset weight and slant together, while the size chosen earlier
    // remains.
    Choose(controls.style, 0);
    EXPECT_EQ(dialog.GetFont().GetNumericWeight(), 400);
    EXPECT_EQ(dialog.GetFont().GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_EQ(dialog.GetFont().GetPointSize(), 14);
}

TEST(FontDialog, StyleEntryOfTheGivenFont)
{
    widgettest::TestFrame frame;
    struct Case {
        const char* name;
        int weight;
        wxFontStyle style;
        int selected;
    };
    // Only weights from 650 to 749 count as bold, the range that rounds to 700. So 600 and 800
    // show as "Normal", or as "Italic" when slanted, although 800 is heavier than bold. Rows for
    // 650 and 749 pin both ends of the range.
    const Case cases[] = {
        {"normal", 400, wxFONTSTYLE_NORMAL, 0},
        {"bold", 700, wxFONTSTYLE_NORMAL, 1},
        {"italic", 400, wxFONTSTYLE_ITALIC, 2},
        {"bold italic", 700, wxFONTSTYLE_ITALIC, 3},
        {"semibold is normal", 600, wxFONTSTYLE_NORMAL, 0},
        {"bold class ends at 749", 749, wxFONTSTYLE_NORMAL, 1},
        {"extra bold is normal", 800, wxFONTSTYLE_NORMAL, 0},
        {"bold class starts at 650", 650, wxFONTSTYLE_ITALIC, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxFont font = BaseFont(11);
        font.SetNumericWeight(c.weight);
        font.SetStyle(c.style);
        qbrDialogFontSelect dialog(frame.get(), font, *wxBLACK, *wxLIGHT_GREY);
        FontDialogControls controls(&dialog);
        // The extra parentheses keep the commas of the braced list from being read as further
        // macro arguments.
        EXPECT_EQ(Items(controls.style), (std::vector<wxString>{"Normal", "Bold", "Italic", "Bold Italic"}));
        EXPECT_EQ(controls.style->GetSelection(), c.selected);
        // The font itself changes only when the user picks a style.
        EXPECT_EQ(dialog.GetFont().GetNumericWeight(), c.weight);
        EXPECT_EQ(dialog.GetFont().GetStyle(), c.style);
    }
}

TEST(FontDialog, FaceListAsTheSystemReportsIt)
{
    widgettest::TestFrame frame;
    // The dialog's list is compared with this one entry by entry, so it has to keep the system's
    // order and not sort it.
    const wxArrayString reported = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, false);
    ASSERT_FALSE(reported.empty());
    const std::vector<wxString> system(reported.begin(), reported.end());
    {
        wxFont font = BaseFont(11);
        // The last reported face is used because its index shows that the list was searched and
        // nothing was put in front.
        font.SetFaceName(reported.Last());
        qbrDialogFontSelect dialog(frame.get(), font, *wxBLACK, *wxLIGHT_GREY);
        FontDialogControls controls(&dialog);
        EXPECT_EQ(Items(controls.face), system);
        EXPECT_EQ(controls.face->GetSelection(), static_cast<int>(reported.size()) - 1);
    }
    {
        // A font of a face that is not installed (setting such a face on a font would empty the font).
        const wxFont font(wxFontInfo(11).FaceName("No Such Face Installed"));
        ASSERT_TRUE(font.IsOk());
        // The name is read back from the font, since the platform may put another face in place of
        // the unknown one.
        const wxString name = font.GetFaceName();
        qbrDialogFontSelect dialog(frame.get(), font, *wxBLACK, *wxLIGHT_GREY);
        FontDialogControls controls(&dialog);
        EXPECT_EQ(controls.face->GetStringSelection(), name);
        // Only a name the system does not report is added in front of the list. If the platform
        // chose an installed face instead, the check of the selected text above is all that
        // applies. The comparison is case-sensitive.
        if (reported.Index(name, true) == wxNOT_FOUND) {
            std::vector<wxString> expected = system;
            expected.insert(expected.begin(), name);
            EXPECT_EQ(Items(controls.face), expected);
            EXPECT_EQ(controls.face->GetSelection(), 0);
        }
    }
}

TEST(FontDialog, ColourAndUnchangedResults)
{
    widgettest::TestFrame frame;
    const wxFont font = BaseFont(13);
    const wxColour text(10, 20, 30);
    qbrDialogFontSelect dialog(frame.get(), font, text, wxColour(200, 100, 0));
    FontDialogControls controls(&dialog);
    // Before any choice, both results are exactly what was passed in; the size is not rounded or
    // rewritten by filling the lists.
    EXPECT_EQ(dialog.GetColour(), text);
    EXPECT_EQ(dialog.GetFont(), font);
    PickColour(controls.picker, wxColour(250, 0, 0));
    EXPECT_EQ(dialog.GetColour(), wxColour(250, 0, 0));
    // The sample text is the first label inside the dialog's first panel. That panel carries the
    // background.
    auto* sample = ChildrenOf<wxStaticText>(ChildrenOf<wxPanel>(&dialog).at(0)).at(0);
    // The picked colour reaches the sample at once, without closing the dialog.
    EXPECT_EQ(sample->GetForegroundColour(), wxColour(250, 0, 0));
    // The last constructor argument colours the sample's background, and picking a text colour
    // leaves it alone.
    EXPECT_EQ(sample->GetParent()->GetBackgroundColour(), wxColour(200, 100, 0));
}

TEST(FontDialog, EndsWithOkOrCancel)
{
    widgettest::TestFrame frame;
    qbrDialogFontSelect dialog(frame.get(), BaseFont(11), *wxBLACK, *wxLIGHT_GREY);
    EXPECT_EQ(dialog.GetTitle(), "Select a font");
    // Shown without a modal loop, only to take the picture.
    dialog.Show();
    const wxImage shot = widgettest::CaptureWindow(&dialog);
    widgettest::SaveArtifact(shot, "font-dialog.png");
    // Hidden again, so that the modal rounds below open it anew.
    dialog.Hide();
    // The same dialog object runs modally twice, so it has to be reusable after it was closed.
    for (int id : {wxID_OK, wxID_CANCEL}) {
        // ShowModal blocks, so the action that presses the button has to be set up before it.
        // Returning false reports that the wanted button was not there.
        widgettest::ModalAction press([id](wxDialog* open) {
            wxWindow* button = open->FindWindow(id);
            if (!button)
                return false;
            wxCommandEvent click(wxEVT_BUTTON, id);
            click.SetEventObject(button);
            // The click is sent through the button and travels up to the dialog, whose handling
            // ends the modal loop with the button's id.
            button->ProcessWindowEvent(click);
            return true;
        });
        EXPECT_EQ(dialog.ShowModal(), id);
    }
}

// The button-layout panel.
namespace {

struct LayoutControls {
    // Takes the first label, colour picker and button found in the panel, so the order of its
    // children matters here too. The panel owns them, and the pointers end with it.
    explicit LayoutControls(qbrPanelJingleLayout* panel)
    {
        info = ChildrenOf<wxStaticText>(panel).at(0);
        picker = ChildrenOf<wxColourPickerCtrl>(panel).at(0);
        preview = ChildrenOf<wxButton>(panel).at(0);
    }
    wxStaticText* info;
    wxColourPickerCtrl* picker;
    wxButton* preview;
};

// The complete remark texts as the user sees them; a change of wording in the panel has to be made
// here as well.
const char* kOwn = "The button uses its own layout defined here.";
const char* kDefault = "The button uses the groups default layout until you change something here.";

// The preview is also the button that opens the font dialog. The call returns only after that
// dialog is closed, so its answer must be arranged beforehand.
void ClickFontButton(wxButton* preview)
{
    wxCommandEvent click(wxEVT_BUTTON, preview->GetId());
    click.SetEventObject(preview);
    preview->ProcessWindowEvent(click);
}

} // namespace

TEST(JingleLayoutPanel, RemarkFollowsTheFlagInsideAPanel)
{
    widgettest::TestFrame frame;
    auto* page = new wxPanel(frame.get());
    const wxFont font = BaseFont(12);
    // Runs with both starting values, because an edit has to lead to the same state from either of
    // them.
    for (bool custom : {false, true}) {
        SCOPED_TRACE(custom);
        auto* panel = new qbrPanelJingleLayout(page, *wxRED, font, *wxBLUE, custom);
        LayoutControls controls(panel);
        EXPECT_TRUE(controls.info->IsShown());
        // The remark must also take part in the layout, not just be visible.
        EXPECT_NE(panel->GetSizer()->GetItem(controls.info), nullptr);
        EXPECT_EQ(controls.info->GetLabel(), custom ? kOwn : kDefault);
        EXPECT_EQ(panel->customLayout, custom);
        // Without edits the layout is what was given.
        const qbrButtonStyle style = panel->GetLayout();
        EXPECT_EQ(style.colour, *wxRED);
        EXPECT_EQ(style.font, font);
        EXPECT_EQ(style.labelColour, *wxBLUE);
        // The preview shows the name of its own face as its label.
        EXPECT_EQ(controls.preview->GetLabel(), font.GetFaceName());
        EXPECT_EQ(controls.preview->GetToolTipText(), font.GetFaceName());

        // One colour change is enough to turn the flag on and to switch the remark, with no
        // further call by the owner.
        PickColour(controls.picker, wxColour(0, 128, 0));
        EXPECT_TRUE(panel->customLayout);
        EXPECT_EQ(controls.info->GetLabel(), kOwn);
        EXPECT_EQ(panel->GetLayout().colour, wxColour(0, 128, 0));
        // The flag only turns true.
        panel->UpdateInfoText();
        EXPECT_EQ(controls.info->GetLabel(), kOwn);
        panel->Destroy();
    }
}

TEST(JingleLayoutPanel, RemarkHiddenInADialog)
{
    widgettest::TestFrame frame;
    // Here the dialog itself is the panel's parent, where the test above used a plain panel.
    wxDialog dialog(frame.get(), wxID_ANY, "layout");
    auto* panel = new qbrPanelJingleLayout(&dialog, *wxLIGHT_GREY, BaseFont(10), *wxBLACK, false);
    LayoutControls controls(panel);
    EXPECT_FALSE(controls.info->IsShown());
    // It is absent from the sizer as well, so the hidden remark leaves no gap.
    EXPECT_EQ(panel->GetSizer()->GetItem(controls.info), nullptr);
    EXPECT_FALSE(panel->customLayout);
    PickColour(controls.picker, *wxCYAN);
    // The flag still follows edits, even though there is no remark to show it.
    EXPECT_TRUE(panel->customLayout);
}

TEST(JingleLayoutPanel, FontDialogResultOnlyOnOk)
{
    widgettest::TestFrame frame;
    auto* page = new wxPanel(frame.get());
    const wxFont font = BaseFont(12);
    auto* panel = new qbrPanelJingleLayout(page, *wxRED, font, *wxBLUE, false);
    LayoutControls controls(panel);

    // Cancelled after changes in the dialog: nothing changes.
    {
        // Has to exist before the click, which does not return until the dialog is closed.
        widgettest::ModalAction cancel([](wxDialog* open) {
            // Another kind of dialog is left alone; only the font dialog is operated.
            auto* fonts = dynamic_cast<qbrDialogFontSelect*>(open);
            if (!fonts)
                return false;
            FontDialogControls dialogControls(fonts);
            // Real changes are made before cancelling, so the checks below would notice if they
            // leaked into the panel.
            Choose(dialogControls.size, dialogControls.size->FindString("20"));
            PickColour(dialogControls.picker, *wxGREEN);
            fonts->EndModal(wxID_CANCEL);
            return true;
        });
        ClickFontButton(controls.preview);
        // Without this check the test would also pass if the dialog had never opened.
        EXPECT_TRUE(cancel.done);
    }
    EXPECT_FALSE(panel->customLayout);
    EXPECT_EQ(controls.info->GetLabel(), kDefault);
    EXPECT_EQ(panel->GetLayout().font, font);
    EXPECT_EQ(panel->GetLayout().labelColour, *wxBLUE);
    EXPECT_EQ(controls.preview->GetLabel(), font.GetFaceName());

    // Accepted: the dialog started from the preview and the picker's colour, and its result is taken.
    wxFont chosen;
    {
        // Captures by reference because it hands the chosen font back to the test through a local
        // variable.
        widgettest::ModalAction accept([&](wxDialog* open) {
            auto* fonts = dynamic_cast<qbrDialogFontSelect*>(open);
            if (!fonts)
                return false;
            FontDialogControls dialogControls(fonts);
            EXPECT_EQ(fonts->GetFont(), font);
            EXPECT_EQ(fonts->GetColour(), *wxBLUE);
            auto* sample = ChildrenOf<wxPanel>(fonts).at(0);
            // The sample takes the panel's current button colour as its background.
            EXPECT_EQ(sample->GetBackgroundColour(), *wxRED);
            // Picks another face than the current one, so the preview's label has something to
            // change to.
            const int other = dialogControls.face->GetSelection() == 0 ? 1 : 0;
            Choose(dialogControls.face, other);
            Choose(dialogControls.size, dialogControls.size->FindString("20"));
            PickColour(dialogControls.picker, *wxGREEN);
            // Read just before closing, to be compared with the font the panel ends up with.
            chosen = fonts->GetFont();
            fonts->EndModal(wxID_OK);
            return true;
        });
        ClickFontButton(controls.preview);
        EXPECT_TRUE(accept.done);
    }
    EXPECT_TRUE(panel->customLayout);
    EXPECT_EQ(controls.info->GetLabel(), kOwn);
    const qbrButtonStyle style = panel->GetLayout();
    EXPECT_EQ(style.font.GetPointSize(), 20);
    // The whole font is taken over, not only the size.
    EXPECT_EQ(style.font, chosen);
    EXPECT_EQ(style.labelColour, *wxGREEN);
    // The font dialog supplies the font and the label colour; the button's own colour stays as the
    // panel had it.
    EXPECT_EQ(style.colour, *wxRED);
    EXPECT_EQ(controls.preview->GetLabel(), chosen.GetFaceName());
    // The tool tip keeps the face it was built with.
    EXPECT_EQ(controls.preview->GetToolTipText(), font.GetFaceName());
}
