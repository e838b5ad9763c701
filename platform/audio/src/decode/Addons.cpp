// Format add-ons: shared objects that offer further decoders through AddonApi.h.
#include "decode/AddonApi.h"
#include "Core.h"
#include "decode/Decoder.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

using namespace qbaudio;

namespace {

// Keeps the list of loaded format add-ons and opens files and internet streams through them.
// BASS_PluginLoad validates a library's table and appends an entry, and the two open functions
// walk the entries in load order and wrap the first decoder they accept in an AddonDecoder.
// Entries are switched off but never erased and their libraries are never unloaded, so table
// pointers held by running decoders outlive BASS_PluginFree. One mutex guards the list; the open
// functions copy it and call the add-ons without the lock.
struct Addon {
    HPLUGIN handle;
    std::string path;
    void *library;
    const QuenbarAddon *api;
    bool active;
};

std::mutex g_mutex;
std::vector<Addon> &Addons()
{
    static std::vector<Addon> addons;
    return addons;
}

// Owns the add-on's decoder pointer and closes it exactly once, in the destructor. The format is
// copied at open, so the getters never call into the add-on.
class AddonDecoder : public Decoder {
public:
    AddonDecoder(const QuenbarAddon *api, void *decoder, const QuenbarAddonFormat &format, HPLUGIN plugin)
        : m_api(api), m_decoder(decoder), m_format(format), m_plugin(plugin)
    {
    }
    ~AddonDecoder() override { m_api->close(m_decoder); }
    int Rate() const override { return m_format.rate; }
    int Channels() const override { return m_format.chans; }
    int64_t Frames() const override { return m_format.frames; }
    size_t Read(float *out, size_t frames) override
    {
        // A negative count is treated like 0, the end of the data, so it can't turn into a huge
        // size_t.
        const long got = m_api->read(m_decoder, out, long(frames));
        return got > 0 ? size_t(got) : 0;
    }
    bool Seek(int64_t frame) override { return m_api->seek(m_decoder, frame) != 0; }
    // The format is zeroed before the open call, so an add-on that leaves ctype alone gets the
    // general add-on type.
    DWORD ChannelType() const override { return m_format.ctype ? m_format.ctype : BASS_CTYPE_STREAM_ADDON; }
    HPLUGIN Plugin() const override { return m_plugin; }
    int Kbps() const override { return m_format.kbps; }

private:
    const QuenbarAddon *m_api;
    void *m_decoder;
    QuenbarAddonFormat m_format;
    HPLUGIN m_plugin;
};

} // namespace

namespace qbaudio {

std::unique_ptr<Decoder> OpenWithAddons(const std::string &path, DWORD flags, int &error)
{
    std::vector<Addon> addons;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied so that a slow open doesn't block loading or freeing; an add-on freed meanwhile
        // can still be tried from this copy.
        addons = Addons();
    }
    error = BASS_ERROR_FILEFORM;
    for (const Addon &addon : addons) {
        if (!addon.active)
            continue;
        QuenbarAddonFormat format{};
        int addonError = BASS_ERROR_FILEFORM;
        void *decoder = addon.api->open(path.c_str(), (flags & BASS_STREAM_PRESCAN) != 0, &format, &addonError);
        if (!decoder) {
            // A plain "not my format" must not hide a more telling error. If the first add-on
            // reports another code and the second BASS_ERROR_FILEFORM, the caller gets the first
            // one's code.
            if (addonError != BASS_ERROR_FILEFORM)
                error = addonError;
            continue;
        }
        if (!PlayableFormat(format.rate, format.chans)) {
            // No AddonDecoder owns the decoder yet, so it is closed by hand.
            addon.api->close(decoder);
            error = BASS_ERROR_FORMAT;
            continue;
        }
        return std::make_unique<AddonDecoder>(addon.api, decoder, format, addon.handle);
    }
    return nullptr;
}

std::unique_ptr<Decoder> OpenStreamWithAddons(QuenbarAddonStreamRead read, void *user, const std::string &name,
                                              int &error)
{
    std::vector<Addon> addons;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        addons = Addons();
    }
    error = BASS_ERROR_FILEFORM;
    for (const Addon &addon : addons) {
        // The version is tested before open_stream because a table of ABI 1 ends before that
        // field.
        if (!addon.active || addon.api->abi < 2 || !addon.api->open_stream)
            continue;
        QuenbarAddonFormat format{};
        int addonError = BASS_ERROR_FILEFORM;
        void *decoder = addon.api->open_stream(read, user, name.c_str(), &format, &addonError);
        if (!decoder) {
            error = addonError;
            // The bytes it read are gone: no other add-on can start where it stopped.
            return nullptr;
        }
        if (!PlayableFormat(format.rate, format.chans)) {
            addon.api->close(decoder);
            error = BASS_ERROR_FORMAT;
            return nullptr;
        }
        return std::make_unique<AddonDecoder>(addon.api, decoder, format, addon.handle);
    }
    return nullptr;
}

} // namespace qbaudio

extern "C" {

HPLUGIN BASS_PluginLoad(const char *file, DWORD flags)
{
    if (!file)
        return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
    // Held across dlopen and the add-on's entry function, so that function must not call back into
    // the plugin functions here: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Addon &addon : Addons())
        if (addon.active && addon.path == file)
            return Fail(BASS_ERROR_ALREADY, HPLUGIN(0));
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return Fail(BASS_ERROR_FILEOPEN, HPLUGIN(0));
    auto entry = reinterpret_cast<QuenbarAddonEntry>(dlsym(library, QUENBAR_ADDON_ENTRY));
    const QuenbarAddon *api = entry ? entry() : nullptr;
    // The four calls are checked once here, and the rest of the code uses them without null tests.
    if (!api || (api->abi != 1 && api->abi != QUENBAR_ADDON_ABI) || !api->open || !api->read || !api->seek ||
        !api->close) {
        dlclose(library);
        return Fail(BASS_ERROR_FILEFORM, HPLUGIN(0));
    }
    // Handles count from 1, so 0 can mean failure. As entries stay in the list, a freed add-on
    // loaded again gets a new handle: after 1 and 2, freeing 1 and reloading it gives 3.
    const HPLUGIN handle = HPLUGIN(Addons().size() + 1);
    Addons().push_back({handle, file, library, api, true});
    SetError(BASS_OK);
    return handle;
}

BOOL BASS_PluginFree(HPLUGIN handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The library stays loaded: streams opened through it may still be reading.
    for (Addon &addon : Addons())
        if (addon.handle == handle && addon.active) {
            addon.active = false;
            return Ok();
        }
    return Fail(BASS_ERROR_HANDLE);
}

const BASS_PLUGININFO *BASS_PluginGetInfo(HPLUGIN handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Addon &addon : Addons())
        if (addon.handle == handle && addon.active) {
            SetError(BASS_OK);
            // Points into the add-on's own table, which stays mapped even after the add-on is
            // freed.
            return &addon.api->info;
        }
    return Fail(BASS_ERROR_HANDLE, static_cast<const BASS_PLUGININFO *>(nullptr));
}

} // extern "C"
