#include "show/LongPathFiles.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

sqlite3_vfs* g_system = nullptr; // SQLite's own layer, which does the work
sqlite3_vfs g_layer;

// A path of this length or more goes to the system layer by a short name: that layer copies names into
// buffers of its own limit, with room for the suffixes it adds ("-journal", "-wal", "-shm").
size_t ShortNameFrom()
{
    return static_cast<size_t>(g_system->mxPathname) - 16;
}

// "/proc/self/fd/<folder>/<name>" for `path`, as a file name object of SQLite's, and the descriptor of the
// folder, which must stay open while the name is in use. False when the folder cannot be opened.
bool MakeShortName(const char* path, int& folder, sqlite3_filename& shortName)
{
    folder = -1;
    shortName = nullptr;
    const char* slash = std::strrchr(path, '/');
    if (!slash || slash == path)
        return false;
    const std::string folderPath(path, static_cast<size_t>(slash - path));
    folder = open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const std::string name = "/proc/self/fd/" + std::to_string(folder) + slash;
    if (name.size() < ShortNameFrom())
        shortName = sqlite3_create_filename(name.c_str(), "", "", 0, nullptr);
    if (!shortName) {
        close(folder);
        folder = -1;
        return false;
    }
    return true;
}

void ReleaseShortName(int& folder, sqlite3_filename& shortName)
{
    if (shortName)
        sqlite3_free_filename(shortName);
    if (folder >= 0)
        close(folder);
    shortName = nullptr;
    folder = -1;
}

// One open file: the system layer's file follows this header in the same block.
struct LayerFile {
    sqlite3_file base;
    sqlite3_io_methods methods; // the system file's methods, each passed on
    int folder;
    sqlite3_filename shortName;

    sqlite3_file* System() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(LayerFile) % 8 == 0, "the system layer's file needs 8-byte alignment");

sqlite3_file* System(sqlite3_file* file)
{
    return reinterpret_cast<LayerFile*>(file)->System();
}

const sqlite3_io_methods& SystemMethods(sqlite3_file* file)
{
    return *System(file)->pMethods;
}

int Close(sqlite3_file* file)
{
    auto* layer = reinterpret_cast<LayerFile*>(file);
    const int rc = SystemMethods(file).xClose(System(file));
    ReleaseShortName(layer->folder, layer->shortName);
    return rc;
}

int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return SystemMethods(f).xRead(System(f), data, amount, offset);
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    return SystemMethods(f).xWrite(System(f), data, amount, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return SystemMethods(f).xTruncate(System(f), size);
}

int Sync(sqlite3_file* f, int flags)
{
    return SystemMethods(f).xSync(System(f), flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return SystemMethods(f).xFileSize(System(f), size);
}

int Lock(sqlite3_file* f, int level)
{
    return SystemMethods(f).xLock(System(f), level);
}

int Unlock(sqlite3_file* f, int level)
{
    return SystemMethods(f).xUnlock(System(f), level);
}

int CheckReservedLock(sqlite3_file* f, int* result)
{
    return SystemMethods(f).xCheckReservedLock(System(f), result);
}

int FileControl(sqlite3_file* f, int op, void* argument)
{
    return SystemMethods(f).xFileControl(System(f), op, argument);
}

int SectorSize(sqlite3_file* f)
{
    return SystemMethods(f).xSectorSize(System(f));
}

int DeviceCharacteristics(sqlite3_file* f)
{
    return SystemMethods(f).xDeviceCharacteristics(System(f));
}

int ShmMap(sqlite3_file* f, int page, int pageSize, int extend, void volatile** mapped)
{
    return SystemMethods(f).xShmMap(System(f), page, pageSize, extend, mapped);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return SystemMethods(f).xShmLock(System(f), offset, n, flags);
}

void ShmBarrier(sqlite3_file* f)
{
    SystemMethods(f).xShmBarrier(System(f));
}

int ShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return SystemMethods(f).xShmUnmap(System(f), deleteFlag);
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** pointer)
{
    return SystemMethods(f).xFetch(System(f), offset, amount, pointer);
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* pointer)
{
    return SystemMethods(f).xUnfetch(System(f), offset, pointer);
}

// The same methods as the system file has (version and missing ones alike), each passed on to it.
sqlite3_io_methods PassedOn(const sqlite3_io_methods& system)
{
    sqlite3_io_methods methods{};
    methods.iVersion = system.iVersion;
    methods.xClose = &Close;
    methods.xRead = &Read;
    methods.xWrite = &Write;
    methods.xTruncate = &Truncate;
    methods.xSync = &Sync;
    methods.xFileSize = &FileSize;
    methods.xLock = &Lock;
    methods.xUnlock = &Unlock;
    methods.xCheckReservedLock = &CheckReservedLock;
    methods.xFileControl = &FileControl;
    methods.xSectorSize = &SectorSize;
    methods.xDeviceCharacteristics = &DeviceCharacteristics;
    if (system.iVersion >= 2) {
        methods.xShmMap = system.xShmMap ? &ShmMap : nullptr;
        methods.xShmLock = system.xShmLock ? &ShmLock : nullptr;
        methods.xShmBarrier = system.xShmBarrier ? &ShmBarrier : nullptr;
        methods.xShmUnmap = system.xShmUnmap ? &ShmUnmap : nullptr;
    }
    if (system.iVersion >= 3) {
        methods.xFetch = system.xFetch ? &Fetch : nullptr;
        methods.xUnfetch = system.xUnfetch ? &Unfetch : nullptr;
    }
    return methods;
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* layer = reinterpret_cast<LayerFile*>(file);
    layer->base.pMethods = nullptr;
    layer->folder = -1;
    layer->shortName = nullptr;
    const char* systemName = name;
    if (name && std::strlen(name) >= ShortNameFrom()) {
        if (!MakeShortName(name, layer->folder, layer->shortName))
            return SQLITE_CANTOPEN;
        systemName = layer->shortName;
    }
    sqlite3_file* system = layer->System();
    system->pMethods = nullptr;
    const int rc = g_system->xOpen(g_system, systemName, system, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (system->pMethods)
            system->pMethods->xClose(system);
        ReleaseShortName(layer->folder, layer->shortName);
        return rc;
    }
    layer->methods = PassedOn(*system->pMethods);
    layer->base.pMethods = &layer->methods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncFolder)
{
    int folder = -1;
    sqlite3_filename shortName = nullptr;
    // Without its folder there is nothing to delete; the system layer says so in its own terms.
    if (std::strlen(name) < ShortNameFrom() || !MakeShortName(name, folder, shortName))
        return g_system->xDelete(g_system, name, syncFolder);
    const int rc = g_system->xDelete(g_system, shortName, syncFolder);
    ReleaseShortName(folder, shortName);
    return rc;
}

int Access(sqlite3_vfs*, const char* name, int flags, int* result)
{
    int folder = -1;
    sqlite3_filename shortName = nullptr;
    if (std::strlen(name) < ShortNameFrom() || !MakeShortName(name, folder, shortName))
        return g_system->xAccess(g_system, name, flags, result);
    const int rc = g_system->xAccess(g_system, shortName, flags, result);
    ReleaseShortName(folder, shortName);
    return rc;
}

} // namespace

void UseLongDatabasePaths()
{
    static const bool installed = [] {
        g_system = sqlite3_vfs_find(nullptr);
        if (!g_system)
            return false;
        // The other calls are the system layer's own: they work with any path length and do not depend on
        // the layer object they are given.
        g_layer = *g_system;
        g_layer.pNext = nullptr;
        g_layer.zName = "quenbar-long-paths";
        g_layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + g_system->szOsFile;
        // Any path the system takes, with the suffixes of the journal and the other side files.
        g_layer.mxPathname = PATH_MAX + 64;
        g_layer.xOpen = &Open;
        g_layer.xDelete = &Delete;
        // A journal whose name is longer than the system takes is still found, after a crash too.
        g_layer.xAccess = &Access;
        return sqlite3_vfs_register(&g_layer, 1) == SQLITE_OK;
    }();
    (void)installed;
}
