#pragma once

#include "app/AlignedTimer.h"
#include "widgets/ButtonStyle.h"

#include <wx/aui/auibook.h>
#include <wx/bitmap.h>

#include <vector>

class outputVirtual;
class qbrButtonController;
struct qbrJingleData;
class samplerPanelButtons;

// One button of a button player, as the eventset's "save with all audio files" walks them.
struct jingleButtonEntry {
    wxString group;
    // The button's own record, not a copy.
    qbrJingleData* data = nullptr;
};

// The button player's notebook: one page per button group, tab icons that show which groups play,
// the module's default button style, and the button set's rows in the eventset.
class samplerNotebook : public wxAuiNotebook {
public:
    // Loads the button set of `key` from the open eventset.
    samplerNotebook(wxWindow* parent, outputVirtual* bus, const wxString& key);
    ~samplerNotebook() override;

    bool LoadSampleSet();
    void SaveSampleSet(bool remove);
    void CreateGroup();
    void ApplyTabHeight();
    std::vector<jingleButtonEntry> GetAllButtons();

    samplerPanelButtons* GetGroup(size_t index) const;
    // The page titled exactly `title`, or -1.
    int FindGroup(const wxString& title) const;

    void OnTabRightDown(wxAuiNotebookEvent& event);
    void OnBackgroundDoubleClick(wxAuiNotebookEvent& event);
    void OnPageClose(wxAuiNotebookEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnSize(wxSizeEvent& event);

    wxString key;
    outputVirtual* bus = nullptr;
    qbrAlignedTimer timer;
    wxBitmap idleBitmap;
    wxBitmap playingBitmap;
    qbrButtonStyle defaultStyle;
    // The last load ended early: the stored rows hold more than the pages, and saving keeps them.
    bool loadFailed = false;
    // The notebook's tick also blinks the pages' buttons: one wake-up for all groups instead of one per group.
    bool drivesPageTimers = true;

private:
    // A load appends buttons without laying out; this lays every page out once.
    void LayOutPages();

    wxDECLARE_EVENT_TABLE();
};
