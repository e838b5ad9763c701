// A test add-on whose files stand for a slow disk: "*.slow" files hold "<frames> <marker path>", decode to
// a constant 0.25 at 48 kHz mono, and every read waits while the marker file exists.
#include "decode/AddonApi.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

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

// Waits while the marker exists, woken when its folder loses an entry. Bounded, so that a failing test
// cannot hang.
void WaitWhileMarkerExists(const std::string &path)
{
    if (!MarkerExists(path))
        return;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
        close(fd);
        fd = -1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The watch is set before this look, so a removal between the two is not missed. Without a watch
    // the marker is looked at every 10 ms.
    while (MarkerExists(path)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd events{fd, POLLIN, 0};
        if (poll(&events, fd >= 0 ? 1 : 0, fd >= 0 ? int(left) : 10) > 0) {
            char buffer[4096];
            if (read(fd, buffer, sizeof buffer) < 0)
                break;
        }
    }
    if (fd >= 0)
        close(fd);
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
    WaitWhileMarkerExists(file->marker);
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
