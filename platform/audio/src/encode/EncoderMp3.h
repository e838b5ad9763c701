// MP3 encoder options and the LAME backend.
#pragma once

#include "encode/Encoder.h"

namespace qbaudio {

struct Mp3Options {
    int kbps = 128;
    int resample = 0; // output rate asked for; 0 keeps the source's
};

// Reads "-b <kbit/s>" and "--resample <Hz or kHz>", in any order; false for anything else.
bool ParseMp3Options(const char *text, Mp3Options &options);
// The MPEG sample rate LAME encodes at: the one asked for (or the source's), at most 48 kHz.
int Mp3OutputRate(int sourceRate, int requested);
std::unique_ptr<FormatBackend> MakeMp3Backend(int rate, int chans, const Mp3Options &options, SampleFormat format,
                                              int &error);

} // namespace qbaudio
