// Audio CD images (BIN/CUE) made with sox, for the CD drives the audio layer takes from
// QUENBAR_TEST_CD_IMAGES.
#pragma once

#include <string>

namespace testsupport {

struct CdImages {
    std::string sine;    // "Sine 440" 3 s at 440 Hz, "Sine 880" 2 s at 880 Hz, with CD-Text titles
    std::string plain;   // three audio tracks (3 s, 2 s, 3 s), no CD-Text
    std::string data;    // an audio track (3 s) and a data track
    std::string missing; // a path where no image is
    std::string track1Raw, track2Raw; // the raw 16-bit samples of the two sine tracks
};

// Writes the images into `dir` (sox must be installed); throws on failure.
CdImages MakeCdImages(const std::string& dir);

} // namespace testsupport
