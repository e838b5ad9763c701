/*
 * Hosts a notebook of button groups as a dockable module and gives it a virtual output of its own.
 * LoadSettings creates the output first and the notebook on top of it; until then both pointers
 * are null, so the other code here tests the notebook before using it. HandleCommand turns group
 * and cell numbers into one button and toggles it. The free function at the end gathers the audio
 * files of the button players, has them copied and writes the new paths back into the buttons' own
 * records.
 */
#include "jingles/JinglePlayer.h"

#include "audio/BassPlayer.h"
#include "window/Hotkey.h"
#include "app/QuenbarApp.h"
#include "audio/QuenbarAudio.h"
#include "jingles/ButtonController.h"
#include "jingles/ButtonPage.h"
#include "jingles/SamplerNotebook.h"
#include "show/Eventset.h"
#include "editor/JingleData.h"

#include <wx/sizer.h>

wxIMPLEMENT_DYNAMIC_CLASS(QuenbarModuleJinglePlayer, QuenbarModule);

QuenbarModuleJinglePlayer::QuenbarModuleJinglePlayer() = default;

QuenbarModuleJinglePlayer::QuenbarModuleJinglePlayer(wxWindow* parent, int instance) : QuenbarModule(parent, instance)
{
    title = _("Button player");
    type = "jplayer";
    SetSizer(new wxBoxSizer(wxVERTICAL));
    paneInfo = wxAuiPaneInfo().Center().Caption(title).CloseButton(true).PinButton(true).FloatingSize(500, 400);
    wxGetApp().AddShowFileCopier(&CopyButtonFilesBesideEventset);
}

QuenbarModuleJinglePlayer::~QuenbarModuleJinglePlayer()
{
    // The buttons' players leave the bus before the bus goes.
    if (notebook) {
        // Left to the wxWindow base, the notebook would be destroyed only after this body, when
        // the bus has already been removed.
        delete notebook;
        notebook = nullptr;
    }
    if (bus)
        wxGetApp().RemoveVirtualOutput(bus, true);
    bus = nullptr;
}

bool QuenbarModuleJinglePlayer::LoadSettings()
{
    // The bus is complete and registered before the notebook gets it, because the notebook's
    // constructor already loads the buttons.
    bus = new outputVirtual(GetTitle());
    bus->routeKey = GetKey();
    wxGetApp().AddVirtualOutput(bus);
    notebook = new samplerNotebook(this, bus, GetKey());
    GetSizer()->Add(notebook, 1, wxEXPAND, 0);
    Layout();
    return true;
}

bool QuenbarModuleJinglePlayer::SaveSettings(bool remove)
{
    if (notebook)
        notebook->SaveSampleSet(remove);
    return QuenbarModule::SaveSettings(remove);
}

void QuenbarModuleJinglePlayer::HandleCommand(qbrModuleCommand command)
{
    const wxString name = command.command.BeforeFirst('/');
    // Exactly 1.0 is required, so a control that sends 0.0 on release does not toggle the button a
    // second time.
    if (name != "trigger" || command.floatValue != 1.0f || !notebook)
        return;
    // Numbers in the command count from 1: "trigger/2/5" means page index 1 and grid item 4.
    const wxString rest = command.command.AfterFirst('/');
    const int group = LeadingInteger(rest.BeforeFirst('/'));
    const int cell = LeadingInteger(rest.AfterFirst('/'));
    if (group < 1 || group > static_cast<int>(notebook->GetPageCount()))
        return;
    samplerPanelButtons* page = notebook->GetGroup(static_cast<size_t>(group - 1));
    if (!page || cell < 1 || cell > static_cast<int>(page->grid->GetItemCount()))
        return;
    // Cells count grid items, not buttons. An item that holds no window, or another kind of
    // window, gives null here and the command is ignored.
    auto* button = dynamic_cast<qbrButtonController*>(page->grid->GetItem(static_cast<size_t>(cell - 1))->GetWindow());
    if (!button)
        return;
    if (button->player->IsPlaying())
        button->Stop(-1);
    else
        button->Play();
}

wxArrayString CopyButtonFilesBesideEventset(const wxString& folder)
{
    std::vector<qbrCopyGroup> groups;
    // Runs parallel to `groups`: records[i][k] is the button record behind groups[i].files[k]. The
    // pointers lead into live buttons, so no button may be deleted before the paths are written
    // back.
    std::vector<std::vector<qbrJingleData*>> records;
    for (QuenbarModule* module : wxGetApp().GetModulesByType("jplayer")) {
        auto* player = dynamic_cast<QuenbarModuleJinglePlayer*>(module);
        if (!player || !player->notebook)
            continue;
        for (const jingleButtonEntry& entry : player->notebook->GetAllButtons()) {
            if (entry.data->path.empty())
                continue;
            // Comparing with the last group is enough within one player, since GetAllButtons lists
            // its buttons page by page. A page without any file never opens a group.
            if (groups.empty() || groups.back().name != entry.group) {
                groups.push_back(qbrCopyGroup{"buttons", entry.group, {}});
                records.emplace_back();
            }
            groups.back().files.push_back(qbrCopiedFile{entry.data->path, entry.data->path, false});
            records.back().push_back(entry.data);
        }
    }
    wxArrayString failures = CopyGroupsBesideEventset(folder, groups);
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t k = 0; k < groups[i].files.size(); ++k)
            if (groups[i].files[k].copied)
                records[i][k]->path = groups[i].files[k].result;
    return failures;
}
