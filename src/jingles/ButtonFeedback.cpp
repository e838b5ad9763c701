/*
 * Builds the OSC messages that let a remote control surface mirror the jingle notebook. The walk
 * goes page by page: the page title, then description, remaining time and colour for its numbered
 * buttons, then a flag telling whether one of them is playing. Widgets and players are read as
 * they stand at the call, and the messages are appended to the caller's list; sending them is not
 * done here.
 */
#include "audio/BassPlayer.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/JinglePlayer.h"
#include "remote/oscpkt.h"

#include <wx/aui/auibook.h>
#include <wx/sizer.h>

namespace {

// Buttons beyond the control surface's last one are blanked up to this number.
constexpr int kLastSurfaceButton = 25;
// Pages with at least this many child windows are not blanked.
constexpr size_t kBlankBelowChildren = 24;

} // namespace

void QuenbarModuleJinglePlayer::AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const
{
    // The notebook has to be the first child window of this panel; with no child or one of another
    // type nothing is appended.
    const wxWindowList& children = GetChildren();
    auto* book = children.empty() ? nullptr : dynamic_cast<wxAuiNotebook*>(children.GetFirst()->GetData());
    if (!book)
        return;
    auto push = [&](const wxString& address, const wxString& value) {
        // The message is built in place at the end of the list. Values go out as UTF-8 strings,
        // flags such as "1" included.
        messages.emplace_back();
        messages.back().Init((prefix + address).utf8_string()).PushString(value.utf8_string());
    };
    for (size_t p = 0; p < book->GetPageCount(); ++p) {
        const wxString group = wxString::Format("%u", static_cast<unsigned>(p + 1));
        push("/label_group/" + group, book->GetPageText(p));
        auto* panel = dynamic_cast<wxPanel*>(book->GetPage(p));
        if (!panel)
            continue;
        // Buttons are numbered by their grid cell, as the "trigger" command counts them; a page
        // without a grid counts its child windows.
        std::vector<std::pair<int, qbrButtonController*>> numbered;
        auto* page = dynamic_cast<samplerPanelButtons*>(panel);
        if (page && page->grid) {
            // Raised before the test, so cells holding something other than a button count too: a
            // button in the third cell of page 1 is addressed as "1/3".
            int cell = 0;
            for (wxSizerItem* item : page->grid->GetChildren()) {
                ++cell;
                if (auto* button = dynamic_cast<qbrButtonController*>(item->GetWindow()))
                    numbered.emplace_back(cell, button);
            }
        } else {
            // Raised after the test, so the first child window has number 0 here.
            int position = 0;
            for (wxWindow* child : panel->GetChildren()) {
                if (auto* button = dynamic_cast<qbrButtonController*>(child))
                    numbered.emplace_back(position, button);
                ++position;
            }
        }
        bool anyPlaying = false;
        for (const auto& [number, button] : numbered) {
            const wxString cell = group + wxString::Format("/%d", number);
            // A button without a player counts as not playing and gets a blank time text below.
            const bool playing = button->player && button->player->IsPlaying();
            anyPlaying = anyPlaying || playing;
            push("/label_desc/" + cell, button->data.description);
            push("/label_time/" + cell, button->player ? button->player->GetRemainingTimeText() : wxString(" "));
            push("/trigger/" + cell + "/color", playing ? "red" : "blue");
        }
        push("/led_playing/" + group, anyPlaying ? "1" : "0");
        const size_t count = panel->GetChildren().GetCount();
        if (count < kBlankBelowChildren) {
            for (int i = static_cast<int>(count); i <= kLastSurfaceButton; ++i) {
                const wxString cell = group + wxString::Format("/%d", i);
                push("/trigger/" + cell + "/visible", "0");
                push("/label_desc/" + cell, " ");
                push("/label_time/" + cell, " ");
            }
        }
    }
}
