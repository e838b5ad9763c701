// Tab art of the program's notebooks.
#include "widgets/TabArt.h"
#include "GuiTestSupport.h"
#include "WidgetTestSupport.h"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/panel.h>

namespace {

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
    notebook->SetArtProvider(new qbrTabArt);
    for (const char* title : {"One", "Two", "Three"})
        notebook->AddPage(new wxPanel(notebook), title);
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
    std::unique_ptr<wxAuiTabArt> clone(art.Clone());
    EXPECT_NE(dynamic_cast<qbrTabArt*>(clone.get()), nullptr);
}

TEST(TabArt, NoAdditionalBorderSpace)
{
    widgettest::TestFrame frame;
    for (long style : {long(wxAUI_NB_DEFAULT_STYLE), long(wxAUI_NB_DEFAULT_STYLE | wxAUI_NB_BOTTOM)}) {
        auto* notebook = new wxAuiNotebook(frame.get(), wxID_ANY, wxDefaultPosition, wxDefaultSize, style);
        auto* art = new qbrTabArt;
        notebook->SetArtProvider(art);
        EXPECT_EQ(art->GetAdditionalBorderSpace(notebook), 0);
        notebook->Destroy();
    }
}
