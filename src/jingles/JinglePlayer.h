#pragma once

#include "window/QuenbarModule.h"

#include <wx/arrstr.h>

#include <vector>

class OSCMessage;

class outputVirtual;
class samplerNotebook;

// The button player: a notebook of jingle button groups, all playing into the module's one bus.
class QuenbarModuleJinglePlayer : public QuenbarModule {
public:
    QuenbarModuleJinglePlayer();
    QuenbarModuleJinglePlayer(wxWindow* parent, int instance);
    ~QuenbarModuleJinglePlayer() override;

    // "trigger/<group>/<button>" with the float value 1.0 plays or stops one button, without its actions.
    void HandleCommand(qbrModuleCommand command) override;
    // A trigger: it starts a button that is not playing.
    bool StartsSound(const qbrModuleCommand& command) const override
    {
        return command.command.BeforeFirst('/') == "trigger";
    }
    bool LoadSettings() override;
    bool SaveSettings(bool remove) override;
    // Per group: its title, each button's description, remaining time and colour by grid cell, the
    // group's playing led, and blanks for the surface's unused buttons. Addresses start with `prefix`.
    void AppendOSCFeedback(const wxString& prefix, std::vector<OSCMessage>& messages) const override;
    bool KeepsTheCentre() const override { return true; }

    samplerNotebook* notebook = nullptr;
    outputVirtual* bus = nullptr;

private:
    wxDECLARE_DYNAMIC_CLASS(QuenbarModuleJinglePlayer);
};

// Copies the audio files of every button player's buttons to <folder>/buttons/<group title>/ and points
// the buttons at the copies; buttons whose copy failed keep their paths. Returns the failure texts.
wxArrayString CopyButtonFilesBesideEventset(const wxString& folder);
