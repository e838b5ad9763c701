// Tab art of the program's notebooks.
#include "widgets/TabArt.h"
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/panel.h>

namespace {

// Looks at direct children only: the notebook is the parent of its pages and of one wxAuiTabCtrl
// for each half of a split, and the cast drops the pages.
std::vector<wxAuiTabCtrl*> TabStrips(wxAuiNotebook* notebook)
{
    std::vector<wxAuiTabCtrl*> strips;
    for (wxWindow* child : notebook->GetChildren())
        if (auto* strip = dynamic_cast<wxAuiTabCtrl*>(child))
            strips.push_back(strip);
    return strips;
}

} // namespace

TEST(TabArt, SplitNotebookDrawsEveryStripWithIt)
{
    widgettest::TestFrame frame;
    auto* notebook = new wxAuiNotebook(frame.get(), wxID_ANY, wxDefaultPosition, wxSize(400, 300));
    // The notebook takes ownership of the art. It is set before the split, so the strip that Split
    // creates later has to get its own copy through Clone().
    notebook->SetArtProvider(new qbrTabArt);
    for (const char* title : {"One", "Two", "Three"})
        notebook->AddPage(new wxPanel(notebook), title);
    // Page index 2, "Three", moves into a new strip on the right; "One" and "Two" stay behind, so
    // neither strip is empty.
    notebook->Split(2, wxRIGHT);
    frame->Layout();
    notebook->Refresh();
    notebook->Update();
    guitest::RunFor(std::chrono::milliseconds(50));

    const auto strips = TabStrips(notebook);
    ASSERT_EQ(strips.size(), 2u);
    for (wxAuiTabCtrl* strip : strips) {
        EXPECT_NE(dynamic_cast<qbrTabArt*>(strip->GetArtProvider()), nullptr);
        EXPECT_GT(strip->GetPageCount(), 0u);
        strip->Refresh();
        strip->Update();
    }
    EXPECT_NE(dynamic_cast<qbrTabArt*>(notebook->GetArtProvider()), nullptr);
}

TEST(TabArt, CloneIsTheDerivedClass)
{
    qbrTabArt art;
    // The caller owns what Clone() returns. A Clone() inherited from the base would build the base
    // class, and the cast below would give null.
    std::unique_ptr<wxAuiTabArt> clone(art.Clone());
    EXPECT_NE(dynamic_cast<qbrTabArt*>(clone.get()), nullptr);
}

// Without the themed native art there is no extra room: a page sits exactly where it sits with the
// generic art, tabs on top or at the bottom.
TEST(TabArt, NoAdditionalBorderSpace)
{
    widgettest::TestFrame frame;
    auto pageRect = [&](long style, wxAuiTabArt* art, int* space) {
        auto* notebook = new wxAuiNotebook(frame.get(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300), style);
        notebook->SetArtProvider(art);
        auto* page = new wxPanel(notebook);
        notebook->AddPage(page, "One");
        notebook->SetSize(wxSize(401, 300)); // lays the page out with the art set
        guitest::RunFor(std::chrono::milliseconds(20));
        *space = art->GetAdditionalBorderSpace(page);
        // The page and the art both die with the notebook, so rectangle and border space are taken
        // before Destroy().
        const wxRect rect = page->GetRect();
        notebook->Destroy();
        return rect;
    };
    for (long style : {long(wxAUI_NB_DEFAULT_STYLE), long(wxAUI_NB_DEFAULT_STYLE | wxAUI_NB_BOTTOM)}) {
        SCOPED_TRACE(style & wxAUI_NB_BOTTOM ? "tabs at the bottom" : "tabs on top");
        // Both start at -1 so that a value never written can't pass for 0.
        int ours = -1, generic = -1;
        const wxRect with = pageRect(style, new qbrTabArt, &ours);
        const wxRect plain = pageRect(style, new wxAuiGenericTabArt, &generic);
        EXPECT_EQ(ours, 0);
        EXPECT_EQ(with, plain);
        // Two empty rectangles would compare equal as well, so the page must also get more than
        // 380 of the 401 pixels.
        EXPECT_GT(with.width, 380);
    }
}
