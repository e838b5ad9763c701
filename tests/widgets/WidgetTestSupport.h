#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <vector>

#include <ostream>

namespace widgettest {

// A shown top-level frame for the widgets of one test, destroyed with the object.
class TestFrame {
public:
    TestFrame();
    ~TestFrame();
    wxFrame* operator->() const { return m_frame; }
    wxFrame* get() const { return m_frame; }

private:
    wxFrame* m_frame;
};

// Colour of one pixel.
wxColour PixelAt(const wxImage& image, int x, int y);

// Saves a picture under the test artifacts folder (QUENBAR_TEST_ARTIFACTS) when one is given.
void SaveArtifact(const wxImage& image, const wxString& name);
// A screenshot of a shown window, taken from the screen.
wxImage CaptureWindow(wxWindow* window);

// While alive, polls for an open modal dialog; the first one `action` accepts (returns true for) is acted on
// once. A dialog waiting for the action, or still modal after it, is ended with wxID_ABORT at the deadline
// (scaled by QUENBAR_TEST_TIME_SCALE), so a test never hangs.
class ModalAction : public wxTimer {
public:
    explicit ModalAction(std::function<bool(wxDialog*)> action,
                         std::chrono::milliseconds deadline = std::chrono::seconds(15));
    ~ModalAction() override;
    void Notify() override;
    bool done = false;

private:
    std::function<bool(wxDialog*)> m_action;
    std::chrono::steady_clock::time_point m_deadline;
    wxDialog* m_actedOn = nullptr;
};

// The children of `parent` of type T, in creation order.
template <typename T> std::vector<T*> ChildrenOf(wxWindow* parent)
{
    std::vector<T*> found;
    for (wxWindow* child : parent->GetChildren())
        if (auto* typed = dynamic_cast<T*>(child))
            found.push_back(typed);
    return found;
}

} // namespace widgettest

// Readable colours in test failures.
inline void PrintTo(const wxColour& colour, std::ostream* os)
{
    *os << "rgb(" << int(colour.Red()) << "," << int(colour.Green()) << "," << int(colour.Blue()) << ")";
}
