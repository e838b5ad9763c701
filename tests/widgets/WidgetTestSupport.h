#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/string.h>

#include <ostream>

namespace widgettest {

// A shown top-level frame for the widgets of one test, destroyed with the object.
class TestFrame {
public:
    TestFrame();
    ~TestFrame();
    wxFrame *operator->() const { return m_frame; }
    wxFrame *get() const { return m_frame; }

private:
    wxFrame *m_frame;
};

// Colour of one pixel.
wxColour PixelAt(const wxImage &image, int x, int y);

// Saves a picture under the test artifacts folder (QUENBAR_TEST_ARTIFACTS) when one is given.
void SaveArtifact(const wxImage &image, const wxString &name);
// A screenshot of a shown window, taken from the screen.
wxImage CaptureWindow(wxWindow *window);

} // namespace widgettest

// Readable colours in test failures.
inline void PrintTo(const wxColour &colour, std::ostream *os)
{
    *os << "rgb(" << int(colour.Red()) << "," << int(colour.Green()) << "," << int(colour.Blue()) << ")";
}
