// A test add-on whose decoders throw, standing for a decoder that runs out of memory on what a file or
// station claims: "*.throw" files decode to 0.25 at 48 kHz mono and throw once a read reaches frame
// 40000; every internet stream throws std::bad_alloc while it opens.
#include "decode/AddonApi.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace {

constexpr long long kThrowAt = 40000;

struct ThrowingFile {
    long long position = 0;
};

void *Open(const char *path, int, QuenbarAddonFormat *format, int *error)
{
    const size_t len = std::strlen(path);
    if (len < 6 || std::strcmp(path + len - 6, ".throw") != 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    format->rate = 48000;
    format->chans = 1;
    format->frames = 10 * 48000;
    format->ctype = 0;
    format->kbps = 0;
    *error = BASS_OK;
    return new ThrowingFile;
}

long Read(void *decoder, float *out, long frames)
{
    auto *file = static_cast<ThrowingFile *>(decoder);
    if (file->position + frames > kThrowAt)
        throw std::runtime_error("damaged test data");
    for (long i = 0; i < frames; ++i)
        out[i] = 0.25f;
    file->position += frames;
    return frames;
}

int Seek(void *decoder, long long frame)
{
    static_cast<ThrowingFile *>(decoder)->position = frame;
    return 1;
}

void Close(void *decoder)
{
    delete static_cast<ThrowingFile *>(decoder);
}

void *OpenStream(QuenbarAddonStreamRead read, void *user, const char *, QuenbarAddonFormat *, int *)
{
    unsigned char head[64];
    read(user, head, sizeof head);
    throw std::bad_alloc();
}

const BASS_PLUGINFORM kFormats[] = {{0x1f000, "Throwing test files", "*.throw"}};

const QuenbarAddon kAddon = {
    QUENBAR_ADDON_ABI, {0x01000000, 1, kFormats}, &Open, &Read, &Seek, &Close, &OpenStream,
};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuenbarAddon *quenbar_audio_addon(void)
{
    return &kAddon;
}
