#pragma once

#include <wx/colour.h>
#include <wx/font.h>

// The look of a jingle button: label font, button colour, label colour. No defaults: a default-built
// style holds an unset font and unset colours until its holder gives it values.
struct qbrButtonStyle {
    wxFont font;
    wxColour colour;
    wxColour labelColour;
};
