// The devices, sub-devices and channels that hardware outputs and inputs can be bound to.
#pragma once

#include <bass.h>
#include <bassasio.h>

#include <wx/string.h>

#include <functional>
#include <vector>

// number counts from 0, while generated names count from 1: number 0 is called "Channel 1".
struct audioChannelInfo {
    int number = 0;
    wxString name;
};

// System playback and ASIO devices get a single sub-device "standard"; a capture device that is
// not single-input gets one per logical input, with the input's index as number.
struct audioSubdeviceInfo {
    int number = 0;
    wxString name;
    std::vector<audioChannelInfo> channels;
};

// device is an index within one driver's own enumeration, so "system" 1 and "asio" 1 are different
// devices, and so are playback 1 and recording 1. It can change when hardware is added or removed;
// uuid holds the driver text the library reports, or a fixed word for the dummy and the default
// device.
struct audioDeviceInfo {
    wxString driver;
    int device = 0;
    wxString name;
    wxString uuid;
    std::vector<audioSubdeviceInfo> subdevices;
};

// The engine calls the listing makes; tests replace them with fake devices.
struct AudioDeviceProbe {
    std::function<BOOL(DWORD, BASS_DEVICEINFO *)> getDeviceInfo = BASS_GetDeviceInfo;
    // Wrapped in a lambda because BASS_Init takes two more arguments, which the listing leaves
    // null.
    std::function<BOOL(int, DWORD, DWORD)> init = [](int device, DWORD freq, DWORD flags) {
        return BASS_Init(device, freq, flags, nullptr, nullptr);
    };
    std::function<BOOL(BASS_INFO *)> getInfo = BASS_GetInfo;
    std::function<BOOL()> free = BASS_Free;
    std::function<BOOL(DWORD)> setDevice = BASS_SetDevice;
    // Holds the code of the latest call, so it has to be read before another library call is made.
    // ASIO errors come from asioErrorGetCode instead.
    std::function<int()> errorGetCode = BASS_ErrorGetCode;
    std::function<BOOL(DWORD, BASS_DEVICEINFO *)> recordGetDeviceInfo = BASS_RecordGetDeviceInfo;
    std::function<BOOL(int)> recordInit = BASS_RecordInit;
    std::function<BOOL(DWORD)> recordSetDevice = BASS_RecordSetDevice;
    std::function<BOOL(BASS_RECORDINFO *)> recordGetInfo = BASS_RecordGetInfo;
    std::function<const char *(int)> recordGetInputName = BASS_RecordGetInputName;
    std::function<BOOL()> recordFree = BASS_RecordFree;
    std::function<BOOL(DWORD, BASS_ASIO_DEVICEINFO *)> asioGetDeviceInfo = BASS_ASIO_GetDeviceInfo;
    std::function<BOOL(int, DWORD)> asioInit = BASS_ASIO_Init;
    std::function<int()> asioErrorGetCode = BASS_ASIO_ErrorGetCode;
    std::function<BOOL(DWORD)> asioSetDevice = BASS_ASIO_SetDevice;
    std::function<BOOL(BASS_ASIO_INFO *)> asioGetInfo = BASS_ASIO_GetInfo;
    std::function<BOOL(BOOL, DWORD, BASS_ASIO_CHANNELINFO *)> asioChannelGetInfo = BASS_ASIO_ChannelGetInfo;
    std::function<BOOL()> asioFree = BASS_ASIO_Free;
};

// Playback devices (inputs false) or capture devices (inputs true); the dummy device comes first.
std::vector<audioDeviceInfo> GetAudioDevices(bool inputs);
std::vector<audioDeviceInfo> GetAudioDevices(bool inputs, const AudioDeviceProbe &probe);
