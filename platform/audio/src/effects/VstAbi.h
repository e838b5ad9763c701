// The binary interface of VST 2.x plug-ins as this host uses it: the effect record, the calling
// conventions and the numbers of the messages, flags and records. Written from our own notes on the
// interface; only what the host and its test plug-ins need.
#pragma once

#include <cstdint>

namespace vstabi {

struct Effect;

using HostCallback = intptr_t (*)(Effect *effect, int32_t opcode, int32_t index, intptr_t value, void *ptr,
                                  float opt);
using DispatcherProc = intptr_t (*)(Effect *effect, int32_t opcode, int32_t index, intptr_t value, void *ptr,
                                    float opt);
using ProcessProc = void (*)(Effect *effect, float **inputs, float **outputs, int32_t frames);
using ProcessDoubleProc = void (*)(Effect *effect, double **inputs, double **outputs, int32_t frames);
using SetParameterProc = void (*)(Effect *effect, int32_t index, float value);
using GetParameterProc = float (*)(Effect *effect, int32_t index);
using EntryProc = Effect *(*)(HostCallback host);

// 'V' 's' 't' 'P' packed big-first.
constexpr int32_t kMagic = 0x56737450;

struct Effect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process; // old accumulating form; unused by this host
    SetParameterProc setParameter;
    GetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t reserved1;
    intptr_t reserved2;
    int32_t initialDelay;
    int32_t unused1;
    int32_t unused2;
    float ioRatio;
    void *object;
    void *user;
    int32_t uniqueID;
    int32_t version;
    ProcessProc processReplacing;
    ProcessDoubleProc processDoubleReplacing;
    char future[56];
};

static_assert(sizeof(void *) != 8 || sizeof(Effect) == 192, "effect record layout");

// Flags of Effect::flags.
enum : int32_t {
    kFlagHasEditor = 1 << 0,
    kFlagCanReplacing = 1 << 4,
    kFlagProgramChunks = 1 << 5,
    kFlagIsSynth = 1 << 8,
    kFlagNoSoundInStop = 1 << 9,
    kFlagCanDoubleReplacing = 1 << 12,
};

// Host to plug-in, through the dispatcher.
enum : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    effGetProgramNameIndexed = 29,
    effGetPlugCategory = 35,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effCanDo = 51,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
};

// Plug-in to host, through the host callback.
enum : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterGetTime = 7,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Plug-in categories (effGetPlugCategory).
enum : int32_t { kCategorySynth = 2, kCategoryShell = 10, kCategoryGenerator = 11 };

// The editor's rectangle: four 16-bit values, top, left, bottom, right.
struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

} // namespace vstabi
