/*
 * Builds CD images by letting sox synthesise two raw sine tracks and joining their bytes into BIN
 * files, each with a CUE sheet that gives the track starts. The starts in the sheets follow from
 * the track lengths, so the two must be changed together.
 */
#include "CdImages.h"

#include "TestSupport.h"

#include <stdexcept>

namespace testsupport {
namespace {

// Raw signed 16-bit little-endian stereo at 44100 Hz is the CD's own sample layout. A second is
// 176400 bytes, or 75 sectors of 2352 bytes.
void Sox(const std::string& out, const std::string& seconds, const std::string& freq)
{
    const ProcessResult r = RunProcess({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-L",
                                        "-t", "raw", out, "synth", seconds, "sine", freq, "vol", "0.5"});
    if (r.exitCode != 0)
        throw std::runtime_error("sox failed: " + r.err);
}

} // namespace

CdImages MakeCdImages(const std::string& dir)
{
    CdImages images;
    images.track1Raw = dir + "/t1.raw";
    images.track2Raw = dir + "/t2.raw";
    Sox(images.track1Raw, "3", "440"); // 225 sectors
    Sox(images.track2Raw, "2", "880"); // 150 sectors
    const std::string t1 = ReadFile(images.track1Raw), t2 = ReadFile(images.track2Raw);

    WriteFile(dir + "/sine.bin", t1 + t2);
    images.sine = dir + "/sine.cue";
    WriteFile(images.sine, "FILE \"sine.bin\" BINARY\n"
                           "  TRACK 01 AUDIO\n    TITLE \"Sine 440\"\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Sine 880\"\n    INDEX 01 00:03:00\n");

    // The third track starts at 00:05:00, after 3 s and 2 s.
    WriteFile(dir + "/plain.bin", t1 + t2 + t1);
    images.plain = dir + "/plain.cue";
    WriteFile(images.plain, "FILE \"plain.bin\" BINARY\n"
                            "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n"
                            "  TRACK 03 AUDIO\n    INDEX 01 00:05:00\n");

    // The data track is 150 zeroed sectors, 2 s long.
    WriteFile(dir + "/data.bin", t1 + std::string(150 * 2352, '\0'));
    images.data = dir + "/data.cue";
    WriteFile(images.data, "FILE \"data.bin\" BINARY\n"
                           "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 MODE1/2352\n    INDEX 01 00:03:00\n");

    // Only the path is set; nothing is written there.
    images.missing = dir + "/missing.cue";
    return images;
}

} // namespace testsupport
