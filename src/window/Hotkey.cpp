/*
 * Turns hotkeys between their stored text, their live objects and the names shown to the user. The
 * constructor runs the stored text through ParseHotkeyText and enters the object in the
 * application's hotkeyRegistry; the destructor takes it out again, so no pointer to a dead hotkey
 * stays there. HotkeyToString writes the fields in the order ParseHotkeyText reads them.
 * KeyDisplayName puts the modifier prefixes first, then tries number ranges, the name table and at
 * last the plain character.
 */
#include "window/Hotkey.h"

#include "app/QuenbarApp.h"

#include <wx/arrstr.h>
#include <wx/intl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

struct KeyName {
    int keyCode;
    const char* name;
};

// The first row with a code wins, so later synonyms ("DELETE", "RETURN", ...) are never shown.
const KeyName keyNameTable[] = {
    {127, wxTRANSLATE("DEL")},          {127, wxTRANSLATE("DELETE")},        {8, wxTRANSLATE("BACK")},
    {322, wxTRANSLATE("INS")},          {322, wxTRANSLATE("INSERT")},        {13, wxTRANSLATE("ENTER")},
    {13, wxTRANSLATE("RETURN")},        {366, wxTRANSLATE("PGUP")},          {367, wxTRANSLATE("PGDN")},
    {314, wxTRANSLATE("LEFT")},         {316, wxTRANSLATE("RIGHT")},         {315, wxTRANSLATE("UP")},
    {317, wxTRANSLATE("DOWN")},         {313, wxTRANSLATE("HOME")},          {312, wxTRANSLATE("END")},
    {32, wxTRANSLATE("SPACE")},         {9, wxTRANSLATE("TAB")},             {27, wxTRANSLATE("ESC")},
    {27, wxTRANSLATE("ESCAPE")},        {303, wxTRANSLATE("CANCEL")},        {305, wxTRANSLATE("CLEAR")},
    {309, wxTRANSLATE("MENU")},         {310, wxTRANSLATE("PAUSE")},         {311, wxTRANSLATE("CAPITAL")},
    {318, wxTRANSLATE("SELECT")},       {319, wxTRANSLATE("PRINT")},         {320, wxTRANSLATE("EXECUTE")},
    {321, wxTRANSLATE("SNAPSHOT")},     {323, wxTRANSLATE("HELP")},          {335, wxTRANSLATE("ADD")},
    {336, wxTRANSLATE("SEPARATOR")},    {337, wxTRANSLATE("SUBTRACT")},      {338, wxTRANSLATE("DECIMAL")},
    {339, wxTRANSLATE("DIVIDE")},       {364, wxTRANSLATE("NUM_LOCK")},      {365, wxTRANSLATE("SCROLL_LOCK")},
    {366, wxTRANSLATE("PAGEUP")},       {367, wxTRANSLATE("PAGEDOWN")},      {368, wxTRANSLATE("KP_SPACE")},
    {369, wxTRANSLATE("KP_TAB")},       {370, wxTRANSLATE("KP_ENTER")},      {375, wxTRANSLATE("KP_HOME")},
    {376, wxTRANSLATE("KP_LEFT")},      {377, wxTRANSLATE("KP_UP")},         {378, wxTRANSLATE("KP_RIGHT")},
    {379, wxTRANSLATE("KP_DOWN")},      {380, wxTRANSLATE("KP_PRIOR")},      {380, wxTRANSLATE("KP_PAGEUP")},
    {381, wxTRANSLATE("KP_NEXT")},      {381, wxTRANSLATE("KP_PAGEDOWN")},   {382, wxTRANSLATE("KP_END")},
    {383, wxTRANSLATE("KP_BEGIN")},     {384, wxTRANSLATE("KP_INSERT")},     {385, wxTRANSLATE("KP_DELETE")},
    {386, wxTRANSLATE("KP_EQUAL")},     {387, wxTRANSLATE("KP_MULTIPLY")},   {388, wxTRANSLATE("KP_ADD")},
    {389, wxTRANSLATE("KP_SEPARATOR")}, {390, wxTRANSLATE("KP_SUBTRACT")},   {391, wxTRANSLATE("KP_DECIMAL")},
    {392, wxTRANSLATE("KP_DIVIDE")},    {393, wxTRANSLATE("WINDOWS_LEFT")},  {394, wxTRANSLATE("WINDOWS_RIGHT")},
    {395, wxTRANSLATE("WINDOWS_MENU")}, {308, wxTRANSLATE("COMMAND")},
};
// Adding or removing a row means changing this count as well, or the build stops here.
static_assert(sizeof(keyNameTable) / sizeof(keyNameTable[0]) == 65, "key name table has 65 rows");

} // namespace

int LeadingInteger(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    errno = 0;
    const long value = std::strtol(utf8.data(), nullptr, 10);
    // Where long is wider than int, "3000000000" ends as 2147483647 instead of wrapping to a
    // negative key code.
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

HotkeyKey ParseHotkeyText(const wxString& text)
{
    HotkeyKey result;
    const wxArrayString fields = wxSplit(text, ',', '\\');
    // A field past the end reads as empty text, so the short form "65,1" gives key 65 with Ctrl
    // down and the other flags off.
    auto field = [&fields](size_t i) { return i < fields.size() ? fields[i] : wxString(); };
    result.keyCode = LeadingInteger(field(0));
    // The text holds ctrl, alt, shift, but wxKeyboardState takes control, shift, alt, hence field
    // 3 before field 2: "65,1,0,1" is Ctrl-Shift with key 65. A flag is set by the exact text "1"
    // and by nothing else.
    result.modifiers = wxKeyboardState(field(1) == "1", field(3) == "1", field(2) == "1", false);
    return result;
}

hotkey::hotkey(const wxString& text, const wxString& name_, QuenbarModule* module_, wxWindow* button_)
    : name(name_), module(module_), button(button_)
{
    const HotkeyKey parsed = ParseHotkeyText(text);
    keyCode = parsed.keyCode;
    modifiers = parsed.modifiers;
    wxGetApp().hotkeyRegistry.push_back(this);
}

hotkey::~hotkey()
{
    auto& registry = wxGetApp().hotkeyRegistry;
    // The remaining hotkeys keep their order, which is the order the main window's key hook tries
    // them in.
    registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

wxString HotkeyToString(const hotkey& key)
{
    return wxString::Format("%d,%d,%d,%d", key.keyCode, key.modifiers.ControlDown() ? 1 : 0,
                            key.modifiers.AltDown() ? 1 : 0, key.modifiers.ShiftDown() ? 1 : 0);
}

wxString HotkeyDisplayName(const hotkey& key)
{
    return KeyDisplayName(key.keyCode, key.modifiers.GetModifiers());
}

wxString KeyDisplayName(int keyCode, int modifierMask)
{
    wxString text;
    if (modifierMask & wxMOD_CONTROL)
        text += _("Ctrl-");
    if (modifierMask & wxMOD_ALT)
        text += _("Alt-");
    if (modifierMask & wxMOD_SHIFT)
        text += _("Shift-");
    if (modifierMask & wxMOD_META)
        text += _("Win-");

    // Code 340 gives F1 and 351 gives F12.
    if (keyCode >= 340 && keyCode <= 351)
        return text + _("F") + wxString::Format("%d", keyCode - 339);
    if (keyCode >= 324 && keyCode <= 333)
        return text + _("KP_") + wxString::Format("%d", keyCode - 324);
    // Code 397 gives SPECIAL1 and 416 gives SPECIAL20.
    if (keyCode >= 397 && keyCode <= 416)
        return text + _("SPECIAL") + wxString::Format("%d", keyCode - 396);
    for (const KeyName& row : keyNameTable) {
        if (row.keyCode == keyCode)
            return text + wxGetTranslation(row.name);
    }
    // A code with no name is shown as its character, 65 as "A". The cut to 16 bits keeps a
    // negative code in the range of a character: -1 becomes 0xFFFF.
    return text + wxString(wxUniChar(static_cast<unsigned>(keyCode) & 0xFFFF));
}
