/*
 * Translates OSC messages into module commands. The address is cut into module type, position and
 * command text, and the arguments then fill the typed fields of the command record.
 * MakeModuleCommand takes only the command text from the address; whoever needs the module calls
 * SplitOSCCommandAddress.
 */
#include "remote/OSCCommand.h"

#include "remote/oscpkt.h"

#include <wx/strconv.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Narrow OSC text in the locale's character set.
wxString FromNarrow(const std::string& text)
{
    return wxString(text.c_str(), wxConvLibc);
}

wxString AfterFirst(const wxString& text, wxUniChar separator)
{
    const int at = text.Find(separator);
    return at == wxNOT_FOUND ? wxString() : text.Mid(size_t(at) + 1);
}

} // namespace

// "/pplayer_2/next" gives the head "pplayer_2", type "pplayer", index 1 and command "next". A head
// without "_" has an empty number, which reads as 0 and gives index -1. The type ends at the first
// "_", so "/a_b_2/x" has type "a" and the number text "b_2", again index -1.
OSCCommandAddress ParseOSCCommandAddress(const wxString& address)
{
    OSCCommandAddress result;
    result.address = address;
    const wxString rest = AfterFirst(result.address, '/');
    const wxString head = rest.BeforeFirst('/');
    result.moduleType = head.BeforeFirst('_');
    const wxString number = AfterFirst(head, '_');
    // Like atoi, but a number beyond int names no module instead of overflowing.
    long ordinal = std::strtol(number.mb_str(wxConvLibc), nullptr, 10);
    // The lower bound is one above the smallest int, so that subtracting 1 below cannot overflow.
    ordinal = std::clamp<long>(ordinal, std::numeric_limits<int>::min() + 1L, std::numeric_limits<int>::max());
    result.moduleIndex = int(ordinal) - 1;
    result.command = AfterFirst(rest, '/');
    return result;
}

OSCCommandAddress SplitOSCCommandAddress(const OSCMessage& message)
{
    return ParseOSCCommandAddress(FromNarrow(message.Address()));
}

qbrModuleCommand MakeModuleCommand(const OSCMessage& message)
{
    qbrModuleCommand command;
    command.command = SplitOSCCommandAddress(message).command;
    OSCArgumentReader reader(message);
    // Each pop moves on to the next argument. Of two arguments with the same type the later one
    // wins.
    while (reader.IsOk()) {
        switch (reader.NextType()) {
        case 'T':
        case 'F':
            command.flag = reader.PopBool();
            break;
        case 'i':
            command.intValue = reader.PopInt32();
            break;
        case 'f':
            command.floatValue = reader.PopFloat();
            break;
        case 's':
            command.textValue = FromNarrow(reader.PopString());
            break;
        default:
            // No argument left, or one ('h', 'd', 'b') the command record has no place for.
            return command;
        }
    }
    return command;
}
