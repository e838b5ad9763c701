// Casting to streaming servers and the built-in server.
#include "Encoder.h"

using namespace qbaudio;

extern "C" {

// No argument is read, so the result is the same for a valid, null or stale encoder handle.
BOOL BASS_Encode_CastInit(HENCODE, const char *, const char *, const char *, const char *, const char *, const char *,
                          const char *, const char *, DWORD, BOOL)
{
    return Fail(BASS_ERROR_NOTAVAIL);
}

BOOL BASS_Encode_CastSetTitle(HENCODE, const char *, const char *)
{
    return Fail(BASS_ERROR_NOTAVAIL);
}

BOOL BASS_Encode_CastSendMeta(HENCODE, DWORD, const void *, DWORD)
{
    return Fail(BASS_ERROR_NOTAVAIL);
}

const char *BASS_Encode_CastGetStats(HENCODE, DWORD, const char *)
{
    // The cast gives Fail a value of this function's own return type; a bare nullptr would have
    // the type std::nullptr_t.
    return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char *>(nullptr));
}

DWORD BASS_Encode_ServerInit(HENCODE, const char *, DWORD, DWORD, DWORD, ENCODECLIENTPROC *, void *)
{
    // DWORD(0) matches the return type, where a plain 0 would be an int.
    return Fail(BASS_ERROR_NOTAVAIL, DWORD(0));
}

} // extern "C"
