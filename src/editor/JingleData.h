#pragma once

#include "widgets/ButtonStyle.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/string.h>

#include <cstdint>

// Everything one jingle button holds: a row of the `jingles` table and what the button editor edits.
struct qbrJingleData {
    qbrJingleData();

    wxString path;
    bool shouldStopOthers = false;
    bool canBeStopped = true;
    wxString description;
    wxString comment;
    wxColour color;
    wxColour colorLabel;
    int fadeIn = 0;
    int fadeOut = 500;
    bool loop = false;
    float gain = 1.0f;
    float tempo = 0.0f;
    int64_t pointStart = 0;
    // 0: the end of the file.
    int64_t pointEnd = 0;
    wxFont font;
    bool customLayout = false;
    wxString hotkey;
    wxString midiTrigger;
    wxString actions;
    // 0 normal (play / stop), 1 scratch (play again from the cue-in), 2 punch (plays while held).
    int triggerMode = 0;
};

// "#qbrFont;<size>;<style 0..3>;<face>" (style: 1 bold, 2 italic, 3 both); "" for an unset font.
wxString FontToText(const wxFont& font);
// Reads the text above, or else the toolkit's native font description; anything else gives an unset font.
wxFont ParseFontText(const wxString& text);
// The largest font size a stored text may give, in points.
constexpr int kMaxFontPoints = 1000;

// The colour as stored: its name when it has one ("black"), else "rgb(r, g, b)" or "rgba(...)".
wxString ColourToText(const wxColour& colour);
// Sets `colour` from a stored text; a text that cannot be read leaves it as it was.
void ColourFromText(const wxString& text, wxColour& colour);
