/*
 * Gives widget tests a real window to work in, ways to read and save pixels, and a timer that
 * answers modal dialogs. Creating or destroying a frame yields once so that the toolkit can catch
 * up. ModalAction polls from its timer because ShowModal() blocks the caller while its nested
 * event loop still delivers timer events. It looks for dialogs among all top-level windows, so a
 * test needs no pointer to the one it expects.
 */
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
    // Destroy() only schedules the deletion of a top-level window; the yield gives it the chance
    // to happen before the next test.
    m_frame->Destroy();
    guitest::YieldOnce();
}

wxColour PixelAt(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

void SaveArtifact(const wxImage& image, const wxString& name)
{
    const char* folder = std::getenv("QUENBAR_TEST_ARTIFACTS");
    if (!folder || !*folder)
        return;
    wxFileName::Mkdir(folder, 0777, wxPATH_MKDIR_FULL);
    image.SaveFile(wxString(folder) + "/" + name, wxBITMAP_TYPE_PNG);
}

wxImage CaptureWindow(wxWindow* window)
{
    window->Update();
    guitest::RunFor(std::chrono::milliseconds(200));
    const wxRect rect = window->GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    // Copies from the screen itself, so whatever covers the window is in the picture too.
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    memory.SelectObject(wxNullBitmap);
    return bitmap.ConvertToImage();
}

ModalAction::ModalAction(std::function<bool(wxDialog*)> action, std::chrono::milliseconds deadline)
    : m_action(std::move(action)), m_deadline(std::chrono::steady_clock::now() + testsupport::Scaled(deadline))
{
    Start(20);
}

ModalAction::~ModalAction()
{
    Stop();
}

void ModalAction::Notify()
{
    const bool late = std::chrono::steady_clock::now() > m_deadline;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (!dialog || !dialog->IsModal())
            continue;
        // Once acted on, only that dialog is watched: the input it waits for may never come.
        if (done && dialog != m_actedOn)
            continue;
        // Checked before the action, so a dialog that first appears after the deadline is ended
        // without being offered to it.
        if (late) {
            dialog->EndModal(wxID_ABORT);
            Stop();
            return;
        }
        if (!done && m_action(dialog)) {
            done = true;
            m_actedOn = dialog;
            return;
        }
        if (done)
            return;
    }
    // The dialog acted on has closed.
    if (done)
        Stop();
}

} // namespace widgettest
