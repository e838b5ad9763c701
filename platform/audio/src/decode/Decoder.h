// One reading interface for every file decoder: the built-in one and those of add-ons.
#pragma once

#include "decode/AddonApi.h"
#include "bass.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qbaudio {

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual int Rate() const = 0;
    virtual int Channels() const = 0;
    // Exact length in frames, or -1 when unknown.
    virtual int64_t Frames() const = 0;
    // Reads up to `frames` interleaved float frames; fewer only at the end.
    virtual size_t Read(float *out, size_t frames) = 0;
    // Seeks to an exact frame: reading after a seek to f gives the same data as reading from 0 to f.
    virtual bool Seek(int64_t frame) = 0;
    virtual DWORD ChannelType() const = 0;
    virtual HPLUGIN Plugin() const { return 0; }
    // kbit/s of the compressed data when the decoder knows it, else 0.
    virtual int Kbps() const { return 0; }
};

// Opens with the built-in decoder (libsndfile); sets `error` to a BASS error code on failure. `prescan`:
// see OpenMpg123.
std::unique_ptr<Decoder> OpenSndfile(const std::string &path, int &error, bool prescan);
// Ogg Vorbis with exact seeks; nullptr when the file is not Vorbis.
std::unique_ptr<Decoder> OpenVorbis(const std::string &path);
// MPEG audio with an exact length and exact seeks; nullptr when the file is not MPEG audio. Without
// `prescan` a file whose header counts its frames is not scanned at open. With `onlyFromFrameStart`, only
// a file whose audio (after an ID3v2 tag) starts with a frame header is tried.
std::unique_ptr<Decoder> OpenMpg123(const std::string &path, bool prescan, bool onlyFromFrameStart = false);
// Tries every loaded add-on in load order.
std::unique_ptr<Decoder> OpenWithAddons(const std::string &path, DWORD flags, int &error);
// An internet stream read through `read` (blocking, 0 at the end), by the first add-on that decodes streams.
std::unique_ptr<Decoder> OpenStreamWithAddons(QuenbarAddonStreamRead read, void *user, const std::string &name,
                                              int &error);
// Ogg Vorbis read through `read`, from its first page; no seeks. `error` says why an open failed.
std::unique_ptr<Decoder> OpenVorbisStream(QuenbarAddonStreamRead read, void *user, int &error);
// Native FLAC ("fLaC" first) read through `read`; no seeks. `error` says why an open failed.
std::unique_ptr<Decoder> OpenFlacStream(QuenbarAddonStreamRead read, void *user, int &error);

} // namespace qbaudio
