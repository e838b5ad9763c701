/*
 * Provides the effects of the BASS_FX add-on, with the effect key deciding the sliders, presets,
 * display name and engine effect type. The constructor turns these tables into parameters, and
 * ApplyEffect reads them back by key to fill the engine's structure. A changed parameter arrives
 * in ApplyParam, which settles presets and bypass before it calls ApplyEffect. The handle fx
 * belongs to the stream in fxStream, and both must be set and cleared together.
 */
#include "effects/AudioPluginBass.h"

#include "audio/QuenbarAudio.h"
#include "audio/AudioHelpers.h"
#include "app/QuenbarLog.h"

#include <bass_fx.h>

#include <wx/choice.h>
#include <wx/intl.h>
#include <wx/window.h>

namespace {

// One row of the slider tables. The numbers are in the engine's unit, and scale turns them into
// slider positions: a delay of 0.2 with scale 1000 shows as 200 ms.
struct SliderSpec {
    const char *key;
    const char *label;
    float min, max, value, scale;
    const char *unit;
};

pluginParameter MakeSlider(const SliderSpec &s)
{
    pluginParameter p;
    p.type = pluginParameter::Slider;
    p.key = s.key;
    // The tables only mark their labels with wxTRANSLATE; the translation is looked up here, when
    // the plug-in is made.
    p.label = wxGetTranslation(s.label);
    p.min = s.min;
    p.max = s.max;
    p.value = s.value;
    p.scale = s.scale;
    p.unit = s.unit;
    return p;
}

// The keys are a contract with ApplyEffect and PresetsOf, which use the same texts. Renaming one
// here alone would make GetParam return kNoPluginParam, and that would be sent to the engine as a
// value. An unknown effect key gives no sliders.
std::vector<SliderSpec> SlidersOf(const wxString &key)
{
    if (key == "vol")
        return {{"vol", wxTRANSLATE("Volume"), 0, 2, 1, 100, "%"}};
    if (key == "comp")
        return {{"gain", wxTRANSLATE("Gain"), -60, 60, 0, 1, "dB"},
                {"threshold", wxTRANSLATE("Threshold"), -60, 0, -15, 1, "dB"},
                {"ratio", wxTRANSLATE("Ratio"), 1, 10, 3, 1, ""},
                {"attack", wxTRANSLATE("Attack"), 0, 1000, 10, 1, "ms"},
                {"release", wxTRANSLATE("Release"), 0, 5000, 200, 1, "ms"}};
    if (key == "chorus")
        return {{"drymix", wxTRANSLATE("Dry Mix"), -2, 2, 0, 10, ""},     {"wetmix", wxTRANSLATE("Wet Mix"), -2, 2, 0, 10, ""},
                {"feedback", wxTRANSLATE("Feedback"), -1, 1, 0, 10, ""},  {"minsweep", wxTRANSLATE("MinSweep"), 0, 6000, 0, 1, "ms"},
                {"maxsweep", wxTRANSLATE("MaxSweep"), 0, 6000, 0, 1, "ms"}, {"rate", wxTRANSLATE("Rate"), 0, 1000, 0, 1, "ms/s"}};
    if (key == "echo")
        return {{"drymix", wxTRANSLATE("Dry Mix"), -2, 2, 0.99f, 10, ""},
                {"wetmix", wxTRANSLATE("Wet Mix"), -2, 2, 0.99f, 10, ""},
                {"feedback", wxTRANSLATE("Feedback"), -1, 1, 0, 10, ""},
                {"delay", wxTRANSLATE("Delay"), 0, 10, 0.2f, 1000, "ms"}};
    if (key == "reverb")
        return {{"drymix", wxTRANSLATE("Dry Mix"), 0, 1, 0, 10, ""},
                {"wetmix", wxTRANSLATE("Wet Mix"), 0, 3, 1, 10, ""},
                {"roomsize", wxTRANSLATE("Room size"), 0, 1, 0.5f, 10, ""},
                {"damp", wxTRANSLATE("Damping"), 0, 1, 0.5f, 10, ""},
                {"width", wxTRANSLATE("Stereo width"), 0, 1, 1, 10, ""}};
    if (key == "pitchshift")
        return {{"semitones", wxTRANSLATE("Semitones"), -5, 5, 0, 1, ""}};
    if (key == "eq3")
        return {{"center1", wxTRANSLATE("Center frequency band 1"), 1, 10000, 80, 1, "Hz"},
                {"gain1", wxTRANSLATE("Gain band 1"), -15, 15, 0, 1, "dB"},
                {"center2", wxTRANSLATE("Center frequency band 2"), 1, 10000, 800, 1, "Hz"},
                {"gain2", wxTRANSLATE("Gain band 2"), -15, 15, 0, 1, "dB"},
                {"center3", wxTRANSLATE("Center frequency band 3"), 1, 10000, 4000, 1, "Hz"},
                {"gain3", wxTRANSLATE("Gain band 3"), -15, 15, 0, 1, "dB"}};
    if (key == "eq5")
        return {{"center1", wxTRANSLATE("Center frequency band 1"), 1, 10000, 50, 1, "Hz"},
                {"gain1", wxTRANSLATE("Gain band 1"), -15, 15, 0, 1, "dB"},
                {"center2", wxTRANSLATE("Center frequency band 2"), 1, 10000, 200, 1, "Hz"},
                {"gain2", wxTRANSLATE("Gain band 2"), -15, 15, 0, 1, "dB"},
                {"center3", wxTRANSLATE("Center frequency band 3"), 1, 10000, 1200, 1, "Hz"},
                {"gain3", wxTRANSLATE("Gain band 3"), -15, 15, 0, 1, "dB"},
                {"center4", wxTRANSLATE("Center frequency band 4"), 1, 10000, 3000, 1, "Hz"},
                {"gain4", wxTRANSLATE("Gain band 4"), -15, 15, 0, 1, "dB"},
                {"center5", wxTRANSLATE("Center frequency band 5"), 1, 10000, 6000, 1, "Hz"},
                {"gain5", wxTRANSLATE("Gain band 5"), -15, 15, 0, 1, "dB"}};
    return {};
}

// Values are in the engine's unit, as in SliderSpec, not in slider positions. The order matters,
// because ApplyParam finds a preset by its position in the list. Effects without presets give an
// empty list.
std::vector<pluginPreset> PresetsOf(const wxString &key)
{
    if (key == "vol")
        return {{_("Default"), {{"vol", 1}}}, {_("Loud"), {{"vol", 2}}}, {_("Muted"), {{"vol", 0}}}};
    if (key == "eq3")
        return {{_("Default"),
                 {{"center1", 80}, {"gain1", 0}, {"center2", 800}, {"gain2", 0}, {"center3", 4000}, {"gain3", 0}}}};
    if (key == "eq5")
        return {{_("Default"),
                 {{"center1", 50},
                  {"gain1", 0},
                  {"center2", 200},
                  {"gain2", 0},
                  {"center3", 1200},
                  {"gain3", 0},
                  {"center4", 3000},
                  {"gain4", 0},
                  {"center5", 6000},
                  {"gain5", 0}}}};
    if (key == "echo")
        return {
            {_("Small Echo"), {{"drymix", 0.99f}, {"wetmix", 0.99f}, {"feedback", 0}, {"delay", 0.2f}}},
            {_("Many Echoes"), {{"drymix", 0.99f}, {"wetmix", 0.99f}, {"feedback", 0.7f}, {"delay", 0.5f}}},
            {_("Reverse Echoes"), {{"drymix", 0.99f}, {"wetmix", 0.99f}, {"feedback", -0.7f}, {"delay", 0.8f}}},
            {_("Robotic Voice"), {{"drymix", 0.5f}, {"wetmix", 0.8f}, {"feedback", 0.5f}, {"delay", 0.1f}}}};
    return {};
}

wxString NameOf(const wxString &key)
{
    if (key == "vol")
        return _("Volume");
    if (key == "comp")
        return _("Compressor");
    if (key == "chorus")
        return _("Chorus / Flanger");
    if (key == "echo")
        return _("Echo");
    if (key == "reverb")
        return _("Reverb");
    if (key == "pitchshift")
        return _("Pitch shifter");
    if (key == "eq3" || key == "eq5")
        return _("Equalizer");
    return wxString();
}

// Both equalizers use the same engine effect and differ only in how many bands ApplyEffect sets.
// Zero marks an unknown key.
DWORD EffectTypeOf(const wxString &key)
{
    if (key == "vol")
        return BASS_FX_BFX_VOLUME;
    if (key == "comp")
        return BASS_FX_BFX_COMPRESSOR2;
    if (key == "chorus")
        return BASS_FX_BFX_CHORUS;
    if (key == "echo")
        return BASS_FX_BFX_ECHO4;
    if (key == "reverb")
        return BASS_FX_BFX_FREEVERB;
    if (key == "pitchshift")
        return BASS_FX_BFX_PITCHSHIFT;
    if (key == "eq3" || key == "eq5")
        return BASS_FX_BFX_PEAKEQ;
    return 0;
}

} // namespace

// An unknown key still gives a plug-in, with the bypass and preset parameters, no sliders and the
// name from the base class.
audioPlugin_Bass::audioPlugin_Bass(const wxString &key)
{
    type = 2;
    path = key;
    params.push_back(MakeBypass());
    presets = PresetsOf(key);
    pluginParameter preset;
    preset.type = pluginParameter::Choice;
    preset.label = _("Preset");
    preset.key = "preset";
    preset.value = 0.0f;
    preset.resyncOnChange = true;
    // "Custom" takes position 0, so preset n of the list stands at n + 1 in the choice.
    preset.choices.Add(_("Custom"));
    for (const pluginPreset &p : presets)
        preset.choices.Add(p.name);
    params.push_back(preset);
    const wxString display = NameOf(key);
    if (!display.empty())
        name = display;
    for (const SliderSpec &s : SlidersOf(key))
        params.push_back(MakeSlider(s));
}

audioPlugin_Bass::~audioPlugin_Bass()
{
    // The effect is removed from the stream it was set on, which need not be the channel's present
    // one.
    if (fx && channel)
        BASS_ChannelRemoveFX(fxStream, fx);
    fx = 0;
}

bool audioPlugin_Bass::AttachToChannel(mixerChannel *target)
{
    channel = target;
    return ApplyEffect();
}

// Moves the effect to the channel's new mixer stream; the same stream as before needs no work. A
// bypassed effect is only forgotten here, and ApplyParam sets it again once bypass is switched
// off.
void audioPlugin_Bass::StreamReplaced()
{
    if (!channel || fxStream == channel->GetMixerStream())
        return;
    // The old stream took its effects with it.
    fx = 0;
    fxStream = 0;
    if (GetParam("bypass") == 0.0)
        ApplyEffect();
}

// Can be called repeatedly: an effect already on the present stream is kept, and only its values
// are sent again. With no channel or an unknown key there is nothing to set.
bool audioPlugin_Bass::ApplyEffect()
{
    const DWORD effectType = EffectTypeOf(path);
    if (!channel || !effectType)
        return true;
    // A parameter can change before StreamReplaced has been called. The old handle is dropped here
    // too, so that the values go to the present stream.
    if (fx && fxStream != channel->GetMixerStream()) {
        fx = 0;
        fxStream = 0;
    }
    if (!fx) {
        const HSTREAM stream = channel->GetMixerStream();
        // ChainPriority returns its remembered number for the same channel, so an effect switched
        // off and on again keeps its place among the others.
        fx = BASS_ChannelSetFX(stream, effectType, ChainPriority());
        fxStream = fx ? stream : 0;
        if (!fx)
            Log(wxString::Format("Could not set effect %s on channel %s: %s", path, channel->GetCaption(),
                                 GetBassErrorText(BASS_ErrorGetCode())));
    }
    // The engine takes a whole structure at a time, so every value is read again even when one
    // slider moved. The -1 in the structures below selects all channels of the stream.
    auto v = [this](const char *key) { return static_cast<float>(GetParam(key)); };
    if (path == "vol") {
        BASS_BFX_VOLUME p{-1, v("vol")};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "comp") {
        BASS_BFX_COMPRESSOR2 p{v("gain"), v("threshold"), v("ratio"), v("attack"), v("release"), -1};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "chorus") {
        BASS_BFX_CHORUS p{v("drymix"), v("wetmix"), v("feedback"), v("minsweep"), v("maxsweep"), v("rate"), -1};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "echo") {
        BASS_BFX_ECHO4 p{v("drymix"), v("wetmix"), v("feedback"), v("delay"), 0, -1};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "pitchshift") {
        // The pitch factor stays at 1, which changes nothing, so the semitones alone set the
        // shift.
        BASS_BFX_PITCHSHIFT p{1.0f, v("semitones"), 4096, 16, -1};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "reverb") {
        BASS_BFX_FREEVERB p{v("drymix"), v("wetmix"), v("roomsize"), v("damp"), v("width"), 0, -1};
        BASS_FXSetParameters(fx, &p);
    } else if (path == "eq3" || path == "eq5") {
        const int bands = path == "eq3" ? 3 : 5;
        // One effect handle holds all bands, and each call sets the band named in the structure.
        // Bands count from 0 but the keys from 1: band 0 reads "center1" and "gain1". The
        // bandwidth of 0 leaves the filter width to the Q value of 1.
        for (int band = 0; band < bands; ++band) {
            const wxString n = wxString::Format("%d", band + 1);
            BASS_BFX_PEAKEQ p{band, 0.0f, 1.0f, static_cast<float>(GetParam("center" + n)),
                              static_cast<float>(GetParam("gain" + n)), -1};
            BASS_FXSetParameters(fx, &p);
        }
    }
    return true;
}

// Applies one changed parameter, together with what depends on it. A chosen preset overwrites the
// slider values it names, so a caller restoring stored settings must set the preset before the
// single values.
void audioPlugin_Bass::ApplyParam(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= params.size())
        return;
    const wxString key = params[static_cast<size_t>(index)].key;
    if (key == "preset") {
        // Position 0, "Custom", gives -1 and leaves the values alone. For the echo, position 2
        // gives 1, "Many Echoes", which sets the delay to 0.5 and the feedback to 0.7.
        const int n = RoundHalfAway(params[static_cast<size_t>(index)].value) - 1;
        if (n >= 0 && static_cast<size_t>(n) < presets.size()) {
            for (const pluginPresetValue &pv : presets[static_cast<size_t>(n)].values) {
                const int at = FindParam(pv.key);
                if (at >= 0)
                    params[static_cast<size_t>(at)].value = pv.value;
            }
        }
    } else if (key != "bypass" && settingsWindow) {
        // A value changed by itself no longer matches the preset, so the choice goes back to
        // "Custom". This happens only while the settings window exists; without it the stored
        // preset number stays. SetSelection sends no event, so the preset branch is not entered
        // from here.
        const int at = FindParam("preset");
        if (at >= 0) {
            params[static_cast<size_t>(at)].value = 0.0f;
            if (auto *choice = dynamic_cast<wxChoice*>(settingsWindow->FindWindow(params[static_cast<size_t>(at)].controlId)))
                choice->SetSelection(0);
        }
    }
    // Bypass takes the effect off the stream instead of neutralising its values. Changes made
    // meanwhile stay in the parameters, and ApplyEffect sends them all when bypass ends.
    if (GetParam("bypass") != 0.0) {
        if (fx) {
            BASS_ChannelRemoveFX(fxStream, fx);
            fx = 0;
            fxStream = 0;
        }
        return;
    }
    ApplyEffect();
}
