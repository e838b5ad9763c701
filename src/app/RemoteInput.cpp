#include "app/RemoteInput.h"

#include "app/QuenbarLog.h"

#include <wx/defs.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>

namespace {

int g_remoteDepth = 0;
// The open box that remote input raised, and the depth to go back to when it closes.
wxDialog* g_remoteBox = nullptr;
int g_depthOutsideBox = 0;

wxString BoxText(wxDialog* box)
{
    wxString text = box->GetTitle();
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(box)) {
        text += ": " + message->GetMessage();
        if (!message->GetExtendedMessage().empty())
            text += " " + message->GetExtendedMessage();
    }
    text.Replace("\n", " ");
    return text;
}

} // namespace

RemoteInputScope::RemoteInputScope(bool remote) : m_remote(remote)
{
    if (m_remote)
        ++g_remoteDepth;
}

RemoteInputScope::~RemoteInputScope()
{
    if (m_remote && g_remoteDepth > 0)
        --g_remoteDepth;
}

bool HandlingRemoteInput()
{
    return g_remoteDepth > 0;
}

int EnterModalBox(wxDialog* box)
{
    if (g_remoteDepth == 0)
        return wxID_NONE;
    if (g_remoteBox) {
        // A status line: an error line would itself come up as a box.
        Log("app: a box from remote input was not shown because another one is open: " + BoxText(box));
        return wxID_CANCEL;
    }
    // What runs inside the box's loop is remote input only if it comes from there itself.
    g_remoteBox = box;
    g_depthOutsideBox = g_remoteDepth;
    g_remoteDepth = 0;
    return wxID_NONE;
}

void ExitModalBox(wxDialog* box)
{
    if (!box || box != g_remoteBox)
        return;
    g_remoteBox = nullptr;
    g_remoteDepth = g_depthOutsideBox;
    g_depthOutsideBox = 0;
}
