// Shoutcast 2 casts: the source side of the Ultravox 2.1 protocol.
#include "EncoderCast.h"

namespace qbaudio {

std::shared_ptr<CastSink> ConnectUltravoxCast(const CastSettings &, int &error)
{
    error = BASS_ERROR_NOTAVAIL;
    return nullptr;
}

} // namespace qbaudio
