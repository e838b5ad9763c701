/*
 * Calculations behind the mixer's controls, free of windows and shared state: each function works
 * only from its arguments.
 */
#include "MixerLogic.h"

#include "window/ModuleCommand.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <wx/intl.h>

bool ParseVolumeOutputCommand(const qbrModuleCommand &command, size_t outputs, size_t &index, int &percent)
{
    const int slash = command.command.Find('/');
    if (slash == wxNOT_FOUND || command.command.Left(slash) != "volume_output")
        return false;
    // Leading blanks and a sign, then digits up to the first other character; no digit reads as 0.
    const std::string rest = command.command.Mid(slash + 1).utf8_string();
    const long number = std::strtol(rest.c_str(), nullptr, 10);
    // A number too large for long comes back from strtol as LONG_MAX and fails this check as well.
    if (number < 1 || static_cast<unsigned long>(number) > outputs)
        return false;
    if (!std::isfinite(command.floatValue))
        return false;
    const float value = std::trunc(command.floatValue);
    // Limits are tested before the conversion, so a huge float never reaches the int cast. For
    // "volume_output/2" with 55.9 the result is index 1 and 55 percent.
    percent = value <= 0 ? 0 : value >= 100 ? 100 : static_cast<int>(value);
    index = static_cast<size_t>(number - 1);
    return true;
}

float PanFromBalance(int position)
{
    // Position 0 gives +1, 25 gives 0.5, 100 gives -1.
    return static_cast<float>(50 - position) * 0.02f;
}

int BalanceFromPan(float pan)
{
    // Rounding absorbs float error, so slider positions survive the trip to pan and back.
    return static_cast<int>(std::lround(50.0 - 50.0 * static_cast<double>(pan)));
}

wxString BalanceText(float pan)
{
    if (pan == 0.0f)
        return _("centered");
    const long n = std::lround(std::fabs(static_cast<double>(pan)) * 100.0);
    return wxString::Format("%ld", n) + "% " + (pan > 0 ? _("Right") : _("Left"));
}

ChannelOffer OfferChannels(int count, bool asio, bool mono)
{
    ChannelOffer offer;
    if (count <= 0)
        return offer;
    if (asio) {
        for (int c = 0; c < count; ++c) {
            offer.left.push_back(c);
            offer.right.push_back(c);
        }
        offer.leftEnabled = offer.rightEnabled = true;
        return offer;
    }
    // Five channels give left 0, 2 and right 1, 3; channel 4 joins the left below for mono.
    for (int c = 0; c + 1 < count; c += 2) {
        offer.left.push_back(c);
        offer.right.push_back(c + 1);
    }
    if (count % 2 == 1 && (mono || count == 1))
        offer.left.push_back(count - 1);
    offer.leftEnabled = offer.left.size() > 1;
    return offer;
}
