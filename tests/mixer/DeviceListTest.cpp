// The device lists of the channel dialog, built from fake devices.
#include "audio/AudioDevices.h"
#include "AudioTestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// One fake system device, as BASS and the probe see it.
struct FakeDevice {
    std::string name;
    std::string driver;
    bool enabled = true;
    int openError = BASS_OK; // BASS_ERROR_ALREADY: already open; another code: cannot be opened
    DWORD speakers = 2;
    // Capture only.
    bool singlein = false;
    DWORD inputs = 1;
    DWORD channels = 2;
    bool infoFails = false;
};

// The tests fill this by position in brace lists, so the order of the fields matters: in {"JACK
// x", "jack:x", 2, 4, false, true} the last two values are openFails and alreadyOpen.
struct FakeAsio {
    std::string name;
    std::string driver;
    DWORD inputs = 0;
    DWORD outputs = 0;
    bool openFails = false;
    bool alreadyOpen = false;
};

// A probe over fake devices that records what was opened and closed.
struct FakeSystem {
    std::vector<FakeDevice> playback; // from device 1
    std::vector<FakeDevice> capture;  // from device 0
    std::vector<FakeAsio> asio;
    // Holds the result of the latest init or recordInit, success included. Playback and capture
    // share it, as they share current, so only the last call's outcome can be read back.
    int error = BASS_OK;
    int asioError = BASS_OK;
    // Index of the device that getInfo, free and their recording counterparts act on. It is -1
    // until an init or set-device call, and the info queries would index out of range before that.
    int current = -1;
    int asioCurrent = -1;
    // Only opening and closing are recorded, in call order; selecting a device or querying it
    // leaves no entry.
    std::vector<std::string> calls;
    std::vector<std::string> inputNames{"Line", "Mic", "CD"};

    // The callbacks capture this and hand out pointers into the strings of the fake devices. The
    // FakeSystem must therefore stay in place, with its device lists unchanged, while a probe or a
    // pointer from it is in use. All state lives in the FakeSystem, not in the probe, so a test
    // can pass a temporary probe and still read calls afterwards.
    AudioDeviceProbe Probe()
    {
        AudioDeviceProbe p;
        p.errorGetCode = [this] { return error; };
        p.asioErrorGetCode = [this] { return asioError; };
        p.getDeviceInfo = [this](DWORD i, BASS_DEVICEINFO *info) -> BOOL {
            // Device 0 has no entry in playback, and letting it through would make i - 1 wrap
            // around. With six entries, devices 1 to 6 are answered and 7 returns FALSE, which
            // marks the end of the list.
            if (i == 0 || i > playback.size())
                return FALSE;
            const FakeDevice &d = playback[i - 1];
            info->name = d.name.c_str();
            info->driver = d.driver.c_str();
            // The enabled bit is the only flag ever set. That a device is already open shows
            // solely through init failing with BASS_ERROR_ALREADY.
            info->flags = d.enabled ? BASS_DEVICE_ENABLED : 0;
            return TRUE;
        };
        p.init = [this](int i, DWORD, DWORD) -> BOOL {
            error = playback[size_t(i) - 1].openError;
            // The device becomes current even when opening fails, so a later getInfo reads the
            // entry of the device that was tried last.
            current = i;
            calls.push_back("init " + std::to_string(i));
            return error == BASS_OK;
        };
        p.setDevice = [this](DWORD i) -> BOOL {
            current = int(i);
            return TRUE;
        };
        p.getInfo = [this](BASS_INFO *info) -> BOOL {
            info->speakers = playback[size_t(current) - 1].speakers;
            return TRUE;
        };
        p.free = [this]() -> BOOL {
            calls.push_back("free " + std::to_string(current));
            return TRUE;
        };
        p.recordGetDeviceInfo = [this](DWORD r, BASS_DEVICEINFO *info) -> BOOL {
            if (r >= capture.size())
                return FALSE;
            const FakeDevice &d = capture[r];
            info->name = d.name.c_str();
            info->driver = d.driver.c_str();
            info->flags = d.enabled ? BASS_DEVICE_ENABLED : 0;
            return TRUE;
        };
        p.recordInit = [this](int r) -> BOOL {
            error = capture[size_t(r)].openError;
            current = r;
            calls.push_back("recinit " + std::to_string(r));
            return error == BASS_OK;
        };
        p.recordSetDevice = [this](DWORD r) -> BOOL {
            current = int(r);
            return TRUE;
        };
        p.recordGetInfo = [this](BASS_RECORDINFO *info) -> BOOL {
            const FakeDevice &d = capture[size_t(current)];
            if (d.infoFails)
                return FALSE;
            info->singlein = d.singlein;
            info->inputs = d.inputs;
            // BASS keeps the channel count in the top byte of formats: 2 channels become
            // 0x02000000, and shifting right by 24 gives 2 again. A count of 0 leaves the whole
            // field zero.
            info->formats = d.channels << 24;
            return TRUE;
        };
        p.recordGetInputName = [this](int k) -> const char * {
            // An index past the last name gives a null pointer, as BASS does for an input that
            // does not exist.
            return size_t(k) < inputNames.size() ? inputNames[size_t(k)].c_str() : nullptr;
        };
        p.recordFree = [this]() -> BOOL {
            calls.push_back("recfree " + std::to_string(current));
            return TRUE;
        };
        p.asioGetDeviceInfo = [this](DWORD d, BASS_ASIO_DEVICEINFO *info) -> BOOL {
            if (d >= asio.size())
                return FALSE;
            info->name = asio[d].name.c_str();
            info->driver = asio[d].driver.c_str();
            return TRUE;
        };
        p.asioInit = [this](int d, DWORD) -> BOOL {
            const FakeAsio &a = asio[size_t(d)];
            // alreadyOpen wins over openFails when both are set. Either one makes asioInit return
            // FALSE, and only the error code tells them apart.
            asioError = a.alreadyOpen ? BASS_ERROR_ALREADY : a.openFails ? BASS_ERROR_DRIVER : BASS_OK;
            asioCurrent = d;
            calls.push_back("asioinit " + std::to_string(d));
            return asioError == BASS_OK;
        };
        p.asioSetDevice = [this](DWORD d) -> BOOL {
            asioCurrent = int(d);
            return TRUE;
        };
        p.asioGetInfo = [this](BASS_ASIO_INFO *info) -> BOOL {
            info->inputs = asio[size_t(asioCurrent)].inputs;
            info->outputs = asio[size_t(asioCurrent)].outputs;
            return TRUE;
        };
        p.asioChannelGetInfo = [](BOOL input, DWORD c, BASS_ASIO_CHANNELINFO *info) -> BOOL {
            // Channels are counted from 0 but named from 1, so input channel 0 is "capture_1". The
            // names are the same for every ASIO device.
            std::snprintf(info->name, sizeof(info->name), "%s_%u", input ? "capture" : "playback", unsigned(c + 1));
            return TRUE;
        };
        p.asioFree = [this]() -> BOOL {
            calls.push_back("asiofree " + std::to_string(asioCurrent));
            return TRUE;
        };
        return p;
    }
};

// Keeps the order of the channels, so comparing the result with a list checks order and count as
// well as the names.
std::vector<wxString> ChannelNames(const audioSubdeviceInfo &sub)
{
    std::vector<wxString> names;
    for (const auto &c : sub.channels)
        names.push_back(c.name);
    return names;
}

class DeviceLists : public ::testing::Test, public AudioFixture {};

TEST_F(DeviceLists, NothingButTheDummyWhenNoDriverHasDevices)
{
    FakeSystem fake;
    // Both directions run on the same empty fake: the first device query of each driver already
    // returns FALSE, which leaves the dummy entry alone.
    for (bool inputs : {false, true}) {
        const auto list = GetAudioDevices(inputs, fake.Probe());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].driver, "dummy");
        EXPECT_EQ(list[0].uuid, "dummy");
        EXPECT_EQ(list[0].device, 0);
        EXPECT_EQ(list[0].name, inputs ? "Dummy input" : "Dummy output");
        ASSERT_EQ(list[0].subdevices.size(), 1u);
        EXPECT_EQ(ChannelNames(list[0].subdevices[0]),
                  (std::vector<wxString>{"Dummy channel one", "Dummy channel two"}));
    }
    EXPECT_TRUE(LogHas("Getting list of audio devices"));
}

TEST_F(DeviceLists, PlaybackDevices)
{
    FakeSystem fake;
    // The position in this list fixes the device number: the first entry is device 1 and "Card E"
    // is device 6. Entries that are left out of the result still use up their number.
    fake.playback = {
        {"Default", "default", true, BASS_OK, 2},
        {"Card A", "ALSA:card a", true, BASS_ERROR_ALREADY, 10}, // open for a running output
        {"Card B", "ALSA:card b", false, BASS_OK, 2},            // disabled
        {"Card C", "ALSA:card c", true, BASS_ERROR_DRIVER, 2},   // cannot be opened
        {"Card D", "ALSA:card d", true, BASS_OK, 0},             // no speakers
        {"Card E", "ALSA:card e", true, BASS_OK, 1},
    };
    // "In only" has no outputs, so it is opened and closed but not listed for playback. "Broken"
    // sets openFails through its fifth value and never gets past asioInit.
    fake.asio = {{"JACK x", "jack:x", 0, 4}, {"In only", "jack:y", 2, 0}, {"Broken", "jack:z", 2, 2, true}};
    const auto list = GetAudioDevices(false, fake.Probe());

    struct Row {
        wxString driver;
        int device;
        wxString name;
        wxString uuid;
        size_t channels;
    };
    // Card A reports 10 speakers but is expected with 8 channels, the upper limit for a system
    // device here. The uuid is the driver string, except for the default device, which gets a
    // fixed name and uuid.
    const std::vector<Row> expected = {
        {"dummy", 0, "Dummy output", "dummy", 2},  {"system", 1, "Default system device", "systemdefault", 2},
        {"system", 2, "Card A", "ALSA:card a", 8}, {"system", 6, "Card E", "ALSA:card e", 1},
        {"asio", 0, "JACK x", "jack:x", 4},
    };
    // Has to be an ASSERT: the loop below indexes list by the expected rows and would read past
    // the end of a shorter list.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(list[i].driver, expected[i].driver);
        EXPECT_EQ(list[i].device, expected[i].device);
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].uuid, expected[i].uuid);
        ASSERT_EQ(list[i].subdevices.size(), 1u);
        EXPECT_EQ(list[i].subdevices[0].number, 0);
        EXPECT_EQ(list[i].subdevices[0].name, "standard");
        EXPECT_EQ(list[i].subdevices[0].channels.size(), expected[i].channels);
    }
    EXPECT_EQ(ChannelNames(list[2].subdevices[0]).back(), "Channel 8");
    // Channel numbers start at 0 and names at 1, so "Channel 8" carries number 7.
    EXPECT_EQ(list[2].subdevices[0].channels.back().number, 7);
    EXPECT_EQ(ChannelNames(list[4].subdevices[0]),
              (std::vector<wxString>{"playback_1", "playback_2", "playback_3", "playback_4"}));

    // What was opened here is closed again; what was open stays open.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"init 1", "free 1", "init 2", "init 4", "init 5", "free 5", "init 6", "free 6",
                                        "asioinit 0", "asiofree 0", "asioinit 1", "asiofree 1", "asioinit 2"}));
    // The log gives the speaker count as reported, 10, and not the 8 channels that end up in the
    // list.
    EXPECT_TRUE(LogHas("Device: 2 (Card A - initialized) - Channels: 10"));
    EXPECT_TRUE(LogHas("Device: 1 (Default system device - not initialized) - Channels: 2"));
    EXPECT_TRUE(LogHas("Error while getting infos about device4 Error-Code: 3"));
    EXPECT_TRUE(LogHas("Device: 4 (Card C - ) - Channels: 0"));
    EXPECT_TRUE(LogHas("No availabe channels found!"));
    EXPECT_TRUE(LogHas("Device Card D not added to list of available devices because of the prior mentioned error!"));
    EXPECT_TRUE(LogHas(wxString::FromUTF8("Finde in Geräteliste: JACK x\n- playback_1\n- playback_2\n- playback_3\n- "
                                          "playback_4\n")));
}

TEST_F(DeviceLists, CaptureDevices)
{
    FakeSystem fake;
    FakeDevice single{"USB", "ALSA:usb"};
    // singlein takes precedence over the input count: despite three inputs, this device is
    // expected to yield one sub-device.
    single.singlein = true;
    single.inputs = 3;
    FakeDevice three{"Three", "ALSA:three"};
    three.inputs = 3;
    three.channels = 2;
    FakeDevice autoChannels{"Auto", "ALSA:auto"};
    autoChannels.inputs = 2;
    autoChannels.channels = 0;
    FakeDevice none{"None", "ALSA:none"};
    // Opens without error but offers no logical input, so it is closed again and not listed.
    none.inputs = 0;
    FakeDevice broken{"Broken", "ALSA:broken"};
    broken.openError = BASS_ERROR_DRIVER;
    FakeDevice noInfo{"NoInfo", "ALSA:noinfo"};
    // Opening succeeds and only the info query fails, so this device still has to be freed; the
    // call list below expects "recfree 5".
    noInfo.infoFails = true;
    FakeDevice open{"Open", "ALSA:open"};
    open.openError = BASS_ERROR_ALREADY;
    FakeDevice off{"Off", "ALSA:off"};
    off.enabled = false;
    // The devices are copied here, so later changes to the locals would have no effect. Capture
    // numbers start at 0: single is device 0, open is device 6 and off is device 7.
    fake.capture = {single, three, autoChannels, none, broken, noInfo, open, off};
    fake.asio = {{"JACK x", "jack:x", 2, 4}, {"Out only", "jack:y", 0, 2}};
    const auto list = GetAudioDevices(true, fake.Probe());

    // The dummy, USB, Three, Auto, Open and "JACK x". The other capture devices and "Out only",
    // which has no inputs, are dropped.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0].name, "Dummy input");
    // Single input: one sub-device of two automatic channels.
    EXPECT_EQ(list[1].uuid, "ALSA:usb");
    EXPECT_EQ(list[1].device, 0);
    ASSERT_EQ(list[1].subdevices.size(), 1u);
    EXPECT_EQ(list[1].subdevices[0].name, "standard");
    EXPECT_EQ(ChannelNames(list[1].subdevices[0]), (std::vector<wxString>{"standard1 (auto)", "standard2 (auto)"}));
    // Three logical inputs of two channels.
    ASSERT_EQ(list[2].subdevices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(list[2].subdevices[size_t(k)].number, k);
        EXPECT_EQ(ChannelNames(list[2].subdevices[size_t(k)]), (std::vector<wxString>{"Channel 1", "Channel 2"}));
    }
    EXPECT_EQ(list[2].subdevices[1].name, "Mic");
    // No channel count: channels named after the input.
    ASSERT_EQ(list[3].subdevices.size(), 2u);
    EXPECT_EQ(ChannelNames(list[3].subdevices[1]), (std::vector<wxString>{"Mic1 (auto)", "Mic2 (auto)"}));
    // An open device is listed and left open.
    EXPECT_EQ(list[4].name, "Open");
    // Fifth in the list but still device 6, because the dropped devices 3, 4 and 5 keep their
    // numbers.
    EXPECT_EQ(list[4].device, 6);
    EXPECT_EQ(list[5].driver, "asio");
    EXPECT_EQ(ChannelNames(list[5].subdevices[0]), (std::vector<wxString>{"capture_1", "capture_2"}));

    // Two devices have no matching free, for different reasons: 4 failed to open, while 6 was
    // already open and belongs to someone else. Device 7 is disabled and is not even tried.
    EXPECT_EQ(fake.calls,
              (std::vector<std::string>{"recinit 0", "recfree 0", "recinit 1", "recfree 1", "recinit 2", "recfree 2",
                                        "recinit 3", "recfree 3", "recinit 4", "recinit 5", "recfree 5", "recinit 6",
                                        "asioinit 0", "asiofree 0", "asioinit 1", "asiofree 1"}));
    EXPECT_TRUE(LogHas("device is marked as single in so adding auto input with auto channels3 logical inputs"));
    EXPECT_TRUE(LogHas("Found 2 channels in logical input 'Mic'"));
    EXPECT_TRUE(LogHas("found 0 logical inputs"));
    EXPECT_TRUE(LogHas("BASS_RecordInit failed and not initialized before"));
    EXPECT_TRUE(LogHas("BASS_RecordGetInfo failed"));
    EXPECT_TRUE(LogHas("Found recording device 1 - Three"));
    // For inputs the logged name gets the suffix " (Eingang)", which the playback list does not
    // add. FromUTF8 is needed because the text contains a non-ASCII letter.
    EXPECT_TRUE(LogHas(wxString::FromUTF8("Finde in Geräteliste: JACK x (Eingang)\n- capture_1\n- capture_2\n")));
}

TEST_F(DeviceLists, AnAsioDeviceAlreadyOpenIsListedAndLeftOpen)
{
    FakeSystem fake;
    // The last value sets alreadyOpen, so asioInit returns FALSE with BASS_ERROR_ALREADY, which
    // must not be treated like a device that cannot be opened.
    fake.asio = {{"JACK x", "jack:x", 2, 4, false, true}};
    const auto list = GetAudioDevices(false, fake.Probe());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].subdevices[0].channels.size(), 4u);
    // A missing "asiofree 0" is the point of this check: freeing the device would close it for
    // whoever had opened it before.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"asioinit 0"}));
}

} // namespace
