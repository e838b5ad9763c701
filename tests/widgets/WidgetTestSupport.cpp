#include "WidgetTestSupport.h"

#include "GuiTestSupport.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <cstdlib>

namespace widgettest {

TestFrame::TestFrame() : m_frame(new wxFrame(nullptr, wxID_ANY, "widgets", wxDefaultPosition, wxSize(400, 300)))
{
    m_frame->Show();
    guitest::YieldOnce();
}

TestFrame::~TestFrame()
{
    m_frame->Destroy();
    guitest::YieldOnce();
}

wxColour PixelAt(const wxImage &image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

void SaveArtifact(const wxImage &image, const wxString &name)
{
    const char *folder = std::getenv("QUENBAR_TEST_ARTIFACTS");
    if (!folder || !*folder)
        return;
    wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    image.SaveFile(wxString(folder) + "/" + name, wxBITMAP_TYPE_PNG);
}

wxImage CaptureWindow(wxWindow *window)
{
    window->Update();
    guitest::RunFor(std::chrono::milliseconds(200));
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    memory.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

} // namespace widgettest
