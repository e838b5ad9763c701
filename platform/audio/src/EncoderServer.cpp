// The built-in HTTP server of an encoder.
#include "EncoderCast.h"

using namespace qbaudio;

extern "C" DWORD BASS_Encode_ServerInit(HENCODE, const char *, DWORD, DWORD, DWORD, ENCODECLIENTPROC *, void *)
{
    return Fail(BASS_ERROR_NOTAVAIL, DWORD(0));
}
