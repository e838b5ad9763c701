// A test add-on whose files stand for a slow disk: "*.slow" files hold "<frames> <marker path>", decode to
// a constant 0.25 at 48 kHz mono, and every read waits while the marker file exists.
#include "AddonApi.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct SlowFile {
    long long frames = 0, position = 0;
    std::string marker;
};

bool MarkerExists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void *Open(const char *path, int, QuenbarAddonFormat *format, int *error)
{
    const size_t len = std::strlen(path);
    if (len < 5 || std::strcmp(path + len - 5, ".slow") != 0) {
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    FILE *f = std::fopen(path, "r");
    if (!f) {
        *error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    auto *file = new SlowFile;
    char marker[512] = {0};
    if (std::fscanf(f, "%lld %511s", &file->frames, marker) != 2) {
        std::fclose(f);
        delete file;
        *error = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    std::fclose(f);
    file->marker = marker;
    format->rate = 48000;
    format->chans = 1;
    format->frames = file->frames;
    format->ctype = 0;
    *error = BASS_OK;
    return file;
}

long Read(void *d, float *out, long frames)
{
    auto *file = static_cast<SlowFile *>(d);
    // Bounded, so that a failing test cannot hang.
    for (int i = 0; i < 10000 && MarkerExists(file->marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const long n = long(std::min<long long>(frames, file->frames - file->position));
    for (long i = 0; i < n; ++i)
        out[i] = 0.25f;
    file->position += n;
    return n;
}

int Seek(void *d, long long frame)
{
    auto *file = static_cast<SlowFile *>(d);
    if (frame < 0 || frame > file->frames)
        return 0;
    file->position = frame;
    return 1;
}

void Close(void *d)
{
    delete static_cast<SlowFile *>(d);
}

const BASS_PLUGINFORM kFormats[] = {{0, "Slow test file", "*.slow"}};
const QuenbarAddon kAddon = {QUENBAR_ADDON_ABI, {0x02040000, 1, kFormats}, &Open, &Read, &Seek, &Close, nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const QuenbarAddon *quenbar_audio_addon(void)
{
    return &kAddon;
}
