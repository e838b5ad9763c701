// VST 2.x plug-ins from Linux .so files: loading, information, parameters, programs, processing in a
// stream's effect chain, and editors embedded in X11 windows.
#include "Core.h"
#include "effects/VstAbi.h"

#include "bass_vst.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qbaudio {
namespace {

using VstRecord = vstabi::Effect;

// Largest number of frames handed to a plug-in in one call. Open announces it with
// effSetBlockSize, HostCallback repeats it and VstEffect sizes its buffers by it, so all of them
// must keep using the same number.
constexpr int kMaxBlock = 4096;
constexpr int kUnattachedRate = 44100;

struct Instance;

std::mutex g_mutex; // guards the handle table
// Built on first use. Callers hold g_mutex for the lookup and for as long as they use an iterator
// into the map.
std::map<DWORD, std::shared_ptr<Instance>> &Table()
{
    static std::map<DWORD, std::shared_ptr<Instance>> table;
    return table;
}

// One open plug-in. The GUI thread calls the dispatcher; the pulling thread calls processReplacing.
struct Instance {
    VstRecord *effect = nullptr;
    void *library = nullptr;
    DWORD handle = 0;
    // Stays 0 for a plug-in opened without a stream; removal then goes straight to Close.
    DWORD channel = 0;
    // The id of the VstEffect in the stream's chain, by which removal finds it again. It is drawn
    // separately from the handle the caller gets.
    HFX fx = 0;
    float rate = kUnattachedRate;
    std::atomic<bool> bypass{false};
    // Filled by ReadEditorRect and by the plug-in's own size requests in HostCallback; both stay 0
    // until one of these has happened.
    std::atomic<int> editorWidth{0}, editorHeight{0};
    // Set when the plug-in asks for a new window size and cleared by BASS_VST_EditorIdle.
    // ReadEditorRect changes the size without touching it.
    std::atomic<bool> resized{false};
    bool editorOpen = false;
    // Backs the pointer that BASS_VST_GetProgramName returns, so the next successful call for the
    // same plug-in replaces the text.
    std::string programName;

    // Needs a non-null effect: callers get the instance from Find or are still inside Open or
    // Close.
    intptr_t Dispatch(int32_t op, int32_t index = 0, intptr_t value = 0, void *ptr = nullptr, float opt = 0)
    {
        return effect->dispatcher(effect, op, index, value, ptr, opt);
    }
    // Asks for a string with room for 255 characters and a terminator. The buffer starts zeroed,
    // so a plug-in that ignores the message yields an empty string.
    std::string Text(int32_t op, int32_t index = 0)
    {
        char buffer[256] = {};
        Dispatch(op, index, 0, buffer);
        buffer[sizeof(buffer) - 1] = 0;
        return buffer;
    }
    // The plug-in fills in a pointer to its own rectangle, which is only read here. Left 10, right
    // 410, top 0 and bottom 300 give 400 by 300. With no answer the previous size stays.
    void ReadEditorRect()
    {
        vstabi::Rect *rect = nullptr;
        if (Dispatch(vstabi::effEditGetRect, 0, 0, &rect) && rect) {
            editorWidth = rect->right - rect->left;
            editorHeight = rect->bottom - rect->top;
        }
    }
    // Undoes Open in reverse: editor, processing, power, then the plug-in itself. Clearing effect
    // at the end makes a second call do nothing, makes Find reject the instance and makes
    // VstEffect::Process pass audio through unchanged.
    void Close()
    {
        if (!effect)
            return;
        if (editorOpen) {
            Dispatch(vstabi::effEditClose);
            editorOpen = false;
        }
        Dispatch(vstabi::effStopProcess);
        Dispatch(vstabi::effMainsChanged, 0, 0);
        Dispatch(vstabi::effClose);
        effect = nullptr;
        // The library stays loaded: plug-ins may leave threads or exit handlers behind.
    }
};

// Answers the plug-in's questions. A plug-in may call while its entry function still runs, before
// Open has stored the instance in user, so each answer must also work without an instance.
// Messages not listed return 0.
intptr_t HostCallback(VstRecord *effect, int32_t opcode, int32_t index, intptr_t value, void *ptr, float)
{
    auto *instance = effect ? static_cast<Instance *>(effect->user) : nullptr;
    switch (opcode) {
    case vstabi::audioMasterVersion:
        return 2400;
    case vstabi::audioMasterSizeWindow:
        // The width comes in index and the height in value. Both are stored before the flag is
        // raised, so whoever sees the flag finds the new size.
        if (instance) {
            instance->editorWidth = index;
            instance->editorHeight = int(value);
            instance->resized = true;
            return 1;
        }
        return 0;
    case vstabi::audioMasterGetSampleRate:
        // Open sets the instance's rate before it sends effOpen, so a plug-in that asks while
        // opening already gets the stream's rate.
        return instance ? intptr_t(instance->rate) : kUnattachedRate;
    case vstabi::audioMasterGetBlockSize:
        return kMaxBlock;
    case vstabi::audioMasterGetVendorString:
    case vstabi::audioMasterGetProductString:
        if (ptr)
            std::strcpy(static_cast<char *>(ptr), "Quenbar");
        return 1;
    case vstabi::audioMasterGetVendorVersion:
        return 5000;
    case vstabi::audioMasterCanDo:
        // Only these two abilities are claimed; any other question, or a null string, gets 0.
        if (ptr && (!std::strcmp(static_cast<const char *>(ptr), "sizeWindow") ||
                    !std::strcmp(static_cast<const char *>(ptr), "supplyIdle")))
            return 1;
        return 0;
    case vstabi::audioMasterGetLanguage:
        return 1;
    default:
        return 0;
    }
}

// Runs an instance in a stream's effect chain; buffers come from Prepare.
class VstEffect : public Effect {
public:
    // Shares ownership, so the instance outlives its table entry for as long as the effect is
    // still in a chain.
    explicit VstEffect(std::shared_ptr<Instance> instance) : m_instance(std::move(instance)) {}
    // Both arguments are ignored: the buffers follow the plug-in's own channel counts and the
    // fixed block size. Allocating here keeps allocation out of Process.
    void Prepare(int, int) override
    {
        const VstRecord *e = m_instance->effect;
        m_in.assign(size_t(std::max(1, e->numInputs)), std::vector<float>(kMaxBlock));
        m_out.assign(size_t(std::max(1, e->numOutputs)), std::vector<float>(kMaxBlock));
        for (auto &v : m_in)
            m_inPtr.push_back(v.data());
        for (auto &v : m_out)
            m_outPtr.push_back(v.data());
    }
    // Converts between the stream's interleaved samples and the separate channel buffers a plug-in
    // expects, and writes the result back in place.
    void Process(float *data, size_t frames, int chans) override
    {
        Instance &inst = *m_instance;
        if (!inst.effect || inst.bypass.load(std::memory_order_relaxed))
            return;
        const int ins = inst.effect->numInputs, outs = inst.effect->numOutputs;
        // Longer requests are cut to the block size promised to the plug-in: 10000 frames run as
        // 4096, 4096 and 1808.
        for (size_t done = 0; done < frames;) {
            const size_t n = std::min<size_t>(kMaxBlock, frames - done);
            float *block = data + done * size_t(chans);
            // Inputs beyond the stream's channels start again at channel 0, so a mono stream feeds
            // both inputs of a stereo plug-in. A plug-in with one input hears only channel 0.
            for (int i = 0; i < ins; ++i)
                for (size_t f = 0; f < n; ++f)
                    m_inPtr[size_t(i)][f] = block[f * size_t(chans) + size_t(i % chans)];
            inst.effect->processReplacing(inst.effect, m_inPtr.data(), m_outPtr.data(), int32_t(n));
            // Outputs repeat in the same way: with 6 stream channels and 2 outputs, channels 0, 2
            // and 4 take output 0 and the others output 1. The modulo needs at least one output,
            // which BASS_VST_ChannelSetDSP checks before it attaches.
            for (int c = 0; c < chans; ++c) {
                const float *src = m_outPtr[size_t(c % outs)];
                for (size_t f = 0; f < n; ++f)
                    block[f * size_t(chans) + size_t(c)] = src[f];
            }
            done += n;
        }
    }
    // Refused here; plug-in parameters are set and read through the BASS_VST functions by handle
    // and index.
    bool SetParameters(const void *) override { return false; }
    bool GetParameters(void *) override { return false; }

private:
    std::shared_ptr<Instance> m_instance;
    std::vector<std::vector<float>> m_in, m_out;
    // Point into the buffers of m_in and m_out, so those must not be resized while these are in
    // use.
    std::vector<float *> m_inPtr, m_outPtr;
};

// Returns a shared reference, so the record stays valid after the lock is released even if the
// handle is removed meanwhile.
std::shared_ptr<Instance> Find(DWORD handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Table().find(handle);
    if (it == Table().end() || !it->second->effect) {
        SetError(BASS_ERROR_HANDLE);
        return nullptr;
    }
    return it->second;
}

// Loads and opens the plug-in; null with the error set.
std::shared_ptr<Instance> Open(const char *file, float rate)
{
    // A missing path or a directory is reported as a file that cannot be opened; a file that
    // exists but does not load gets the format error below.
    struct stat st;
    if (!file || !*file || stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(BASS_ERROR_FILEOPEN);
        return nullptr;
    }
    // RTLD_NOW makes missing symbols fail here instead of during processing, and RTLD_LOCAL keeps
    // one plug-in's symbols from being used by libraries loaded later.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetError(BASS_ERROR_FILEFORM);
        return nullptr;
    }
    // The newer entry name is tried first, then "main", which older plug-ins export.
    auto entry = reinterpret_cast<vstabi::EntryProc>(dlsym(library, "VSTPluginMain"));
    if (!entry)
        entry = reinterpret_cast<vstabi::EntryProc>(dlsym(library, "main"));
    VstRecord *effect = entry ? entry(&HostCallback) : nullptr;
    if (!effect || effect->magic != vstabi::kMagic || !effect->dispatcher) {
        // A library that is no plug-in is unloaded again; a plug-in that refused stays loaded.
        if (!effect)
            dlclose(library);
        SetError(BASS_ERROR_FILEFORM);
        return nullptr;
    }
    auto instance = std::make_shared<Instance>();
    instance->effect = effect;
    instance->library = library;
    instance->rate = rate;
    // Must come before effOpen, because the plug-in may call back while opening and HostCallback
    // finds the instance through this pointer. It is a raw pointer and does not keep the instance
    // alive.
    effect->user = instance.get();
    instance->Dispatch(vstabi::effOpen);
    // Rate and block size are told while the plug-in is still switched off; effMainsChanged with 1
    // then turns it on, and effStartProcess follows.
    instance->Dispatch(vstabi::effSetSampleRate, 0, 0, nullptr, rate);
    instance->Dispatch(vstabi::effSetBlockSize, 0, kMaxBlock);
    instance->Dispatch(vstabi::effMainsChanged, 0, 1);
    instance->Dispatch(vstabi::effStartProcess);
    return instance;
}

// Either sign is enough: the synth flag in the record, or a category of synth or generator.
bool IsInstrument(Instance &inst)
{
    const intptr_t category = inst.Dispatch(vstabi::effGetPlugCategory);
    return (inst.effect->flags & vstabi::kFlagIsSynth) != 0 || category == vstabi::kCategorySynth ||
           category == vstabi::kCategoryGenerator;
}

// Cuts what does not fit and always terminates: "Reverb" into 4 bytes becomes "Rev". The size must
// be at least 1.
void CopyText(char *to, size_t size, const std::string &text)
{
    std::strncpy(to, text.c_str(), size - 1);
    to[size - 1] = 0;
}

} // namespace
} // namespace qbaudio

using namespace qbaudio;

// With chan 0 the plug-in is opened but joins no chain, which still allows information, parameters
// and the editor. Returns the new handle, or 0.
DWORD BASS_VST_ChannelSetDSP(DWORD chan, const void *file, DWORD, int priority)
{
    NodePtr node;
    float rate = kUnattachedRate;
    if (chan) {
        node = FindNode(chan);
        if (!node)
            return 0;
        rate = float(node->rate);
    }
    std::shared_ptr<Instance> instance = Open(static_cast<const char *>(file), rate);
    if (!instance)
        return 0;
    if (node) {
        // Process divides by the output count and calls processReplacing without checking, so both
        // are settled before the effect joins a chain. A plug-in without a stream skips these
        // checks.
        const VstRecord *e = instance->effect;
        int error = 0;
        if (e->numInputs <= 0)
            error = BASS_VST_ERROR_NOINPUTS;
        else if (e->numOutputs <= 0)
            error = BASS_VST_ERROR_NOOUTPUTS;
        else if (!(e->flags & vstabi::kFlagCanReplacing) || !e->processReplacing)
            error = BASS_VST_ERROR_NOREALTIME;
        if (error) {
            // The plug-in has already been opened and started, so refusing it means shutting it
            // down again.
            instance->Close();
            SetError(error);
            return 0;
        }
        auto fx = std::make_shared<VstEffect>(instance);
        fx->id = NextEffectId();
        fx->type = 0;
        fx->priority = priority;
        fx->owner = node;
        // The buffers must exist before the insertion below, since a block may run as soon as the
        // node's lock is free.
        fx->Prepare(node->rate, node->chans);
        instance->fx = fx->id;
        std::lock_guard lock(node->mutex);
        // Keeps the chain sorted from high to low priority, with equals in order of arrival: a new
        // 3 in 5, 3, 0 goes between the 3 and the 0.
        auto at = std::find_if(node->effects.begin(), node->effects.end(),
                               [&](const auto &other) { return other->priority < priority; });
        node->effects.insert(at, fx);
    }
    instance->channel = chan;
    instance->handle = NextEffectId();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Table()[instance->handle] = instance;
    }
    SetError(BASS_OK);
    return instance->handle;
}

BOOL BASS_VST_ChannelRemoveDSP(DWORD, DWORD vstHandle)
{
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Table().find(vstHandle);
        if (it == Table().end())
            return Fail(BASS_ERROR_HANDLE);
        // Takes over the reference before erasing, so the instance lives on to be closed. Of two
        // callers removing the same handle, the second finds nothing.
        instance = it->second;
        Table().erase(it);
    }
    // Off the stream first, so that no block runs while the instance closes.
    if (instance->channel) {
        // The stream may already be gone, in which case only the plug-in itself is left to close.
        if (NodePtr node = FindNode(instance->channel)) {
            std::lock_guard lock(node->mutex);
            node->effects.erase(std::remove_if(node->effects.begin(), node->effects.end(),
                                               [&](const auto &e) { return e->id == instance->fx; }),
                                node->effects.end());
        }
    }
    instance->Close();
    return Ok();
}

BOOL BASS_VST_GetInfo(DWORD vstHandle, BASS_VST_INFO *info)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM);
    // Zeroed first, so fields not set below read as 0.
    std::memset(info, 0, sizeof(*info));
    VstRecord *e = inst->effect;
    info->channelHandle = inst->channel;
    info->uniqueID = DWORD(e->uniqueID);
    CopyText(info->effectName, sizeof(info->effectName), inst->Text(vstabi::effGetEffectName));
    info->effectVersion = DWORD(e->version);
    // Negative answers become 0, since the cast to unsigned would turn them into huge numbers.
    info->effectVstVersion = DWORD(std::max<intptr_t>(0, inst->Dispatch(vstabi::effGetVstVersion)));
    info->hostVstVersion = 2400;
    CopyText(info->productName, sizeof(info->productName), inst->Text(vstabi::effGetProductString));
    CopyText(info->vendorName, sizeof(info->vendorName), inst->Text(vstabi::effGetVendorString));
    info->vendorVersion = DWORD(inst->Dispatch(vstabi::effGetVendorVersion));
    info->chansIn = DWORD(std::max(0, e->numInputs));
    info->chansOut = DWORD(std::max(0, e->numOutputs));
    info->initialDelay = DWORD(std::max(0, e->initialDelay));
    info->hasEditor = (e->flags & vstabi::kFlagHasEditor) ? 1 : 0;
    // The size is asked only around opening the editor: some plug-ins build their whole user interface
    // to answer it.
    info->editorWidth = DWORD(std::max(0, inst->editorWidth.load()));
    info->editorHeight = DWORD(std::max(0, inst->editorHeight.load()));
    info->isInstrument = IsInstrument(*inst) ? 1 : 0;
    info->blockSize = kMaxBlock;
    return Ok();
}

// Returns 0 for an unknown handle as well; the error code tells the two cases apart.
int BASS_VST_GetParamCount(DWORD vstHandle)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return 0;
    SetError(BASS_OK);
    return std::max(0, inst->effect->numParams);
}

BOOL BASS_VST_GetParamInfo(DWORD vstHandle, int index, BASS_VST_PARAM_INFO *info)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (!info || index < 0 || index >= inst->effect->numParams)
        return Fail(BASS_ERROR_ILLPARAM);
    std::memset(info, 0, sizeof(*info));
    CopyText(info->name, sizeof(info->name), inst->Text(vstabi::effGetParamName, index));
    CopyText(info->unit, sizeof(info->unit), inst->Text(vstabi::effGetParamLabel, index));
    CopyText(info->display, sizeof(info->display), inst->Text(vstabi::effGetParamDisplay, index));
    // Read at the time of the call, so it follows later changes to the parameter. Without a getter
    // it is 0.
    info->defaultValue = inst->effect->getParameter ? inst->effect->getParameter(inst->effect, index) : 0.0f;
    return Ok();
}

// Failure returns -1, which lies outside the 0 to 1 range that BASS_VST_SetParam lets through.
float BASS_VST_GetParam(DWORD vstHandle, int index)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return -1.0f;
    if (index < 0 || index >= inst->effect->numParams || !inst->effect->getParameter) {
        SetError(BASS_ERROR_ILLPARAM);
        return -1.0f;
    }
    SetError(BASS_OK);
    return inst->effect->getParameter(inst->effect, index);
}

BOOL BASS_VST_SetParam(DWORD vstHandle, int index, float value)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (index < 0 || index >= inst->effect->numParams || !inst->effect->setParameter)
        return Fail(BASS_ERROR_ILLPARAM);
    // Out-of-range values are limited, not refused: 1.7 is sent as 1.
    inst->effect->setParameter(inst->effect, index, std::clamp(value, 0.0f, 1.0f));
    return Ok();
}

int BASS_VST_GetProgramCount(DWORD vstHandle)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return 0;
    SetError(BASS_OK);
    return std::max(0, inst->effect->numPrograms);
}

// The text belongs to the instance and holds until the next successful call for the same handle.
// If the plug-in offers no name, the result is an empty string, not null.
const char *BASS_VST_GetProgramName(DWORD vstHandle, int program)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return nullptr;
    if (program < 0 || program >= inst->effect->numPrograms) {
        SetError(BASS_ERROR_ILLPARAM);
        return nullptr;
    }
    char buffer[256] = {};
    if (!inst->Dispatch(vstabi::effGetProgramNameIndexed, program, -1, buffer) || !buffer[0]) {
        // Older plug-ins name only the current program.
        const intptr_t current = inst->Dispatch(vstabi::effGetProgram);
        if (current == program) {
            inst->Dispatch(vstabi::effGetProgramName, 0, 0, buffer);
        }
    }
    buffer[sizeof(buffer) - 1] = 0;
    inst->programName = buffer;
    SetError(BASS_OK);
    return inst->programName.c_str();
}

BOOL BASS_VST_SetProgram(DWORD vstHandle, int program)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (program < 0 || program >= inst->effect->numPrograms)
        return Fail(BASS_ERROR_ILLPARAM);
    // The program number travels in value; index stays 0.
    inst->Dispatch(vstabi::effSetProgram, 0, program);
    return Ok();
}

int BASS_VST_GetProgram(DWORD vstHandle)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return -1;
    SetError(BASS_OK);
    return int(inst->Dispatch(vstabi::effGetProgram));
}

BOOL BASS_VST_SetBypass(DWORD vstHandle, BOOL bypass)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    // Takes effect at the next call of Process; a call already running finishes with the plug-in
    // in place.
    inst->bypass = bypass != 0;
    return Ok();
}

// FALSE means either not bypassed or an unknown handle; the error code decides.
BOOL BASS_VST_GetBypass(DWORD vstHandle)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    SetError(BASS_OK);
    return inst->bypass ? TRUE : FALSE;
}

// Window 0 only closes the editor. Embedding again closes the open one first, so there is at most
// one editor per instance.
BOOL BASS_VST_EmbedEditor(DWORD vstHandle, void *display, unsigned long window)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (!(inst->effect->flags & vstabi::kFlagHasEditor))
        return Fail(BASS_ERROR_NOTAVAIL);
    if (inst->editorOpen) {
        inst->Dispatch(vstabi::effEditClose);
        inst->editorOpen = false;
    }
    if (window) {
        // Some plug-ins want the rectangle asked once before the editor opens.
        inst->ReadEditorRect();
        // The X11 display goes in value and the window number in the pointer argument.
        inst->Dispatch(vstabi::effEditOpen, 0, reinterpret_cast<intptr_t>(display),
                       reinterpret_cast<void *>(static_cast<uintptr_t>(window)));
        inst->editorOpen = true;
        // Asked again because the size may be settled only once the editor exists.
        inst->ReadEditorRect();
    }
    return Ok();
}

// To be called regularly while the editor is open. TRUE means the plug-in asked for a new size
// since the last call; BASS_VST_GetInfo then has it.
BOOL BASS_VST_EditorIdle(DWORD vstHandle)
{
    auto inst = Find(vstHandle);
    if (!inst)
        return FALSE;
    if (inst->editorOpen)
        inst->Dispatch(vstabi::effEditIdle);
    SetError(BASS_OK);
    // Reading and clearing in one step reports each request once and loses none that arrives in
    // between.
    return inst->resized.exchange(false) ? TRUE : FALSE;
}
