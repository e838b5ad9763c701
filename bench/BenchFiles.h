// The benchmark's input files: 44.1 kHz stereo music-like signals, half WAV and half MP3.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace benchfiles {

// Make() writes numbered test tones into the directory from Dir(), and Name() gives callers the
// same paths, so Make() must run before one is opened. Files from an earlier run are kept, so a
// changed signal or length shows only once the old ones are deleted.
constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr int kFiles = 4;

inline std::string Dir()
{
    const char *dir = std::getenv("QUENBAR_BENCH_DIR");
    return dir ? dir : "/tmp/quenbar-bench";
}

inline std::string Name(int i)
{
    // Odd numbers are MP3: 0 gives input0.wav, 1 gives input1.mp3.
    return Dir() + "/input" + std::to_string(i) + (i % 2 ? ".mp3" : ".wav");
}

inline bool Exists(const std::string &path)
{
    struct stat st;
    // An empty file counts as missing, so Make() writes it again.
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Writes the inputs once; the MP3s are encoded from WAVs with ffmpeg.
inline void Make()
{
    mkdir(Dir().c_str(), 0755);
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = Name(i);
        if (Exists(path))
            continue;
        const std::string wav = i % 2 ? path + ".src.wav" : path;
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *f = sf_open(wav.c_str(), SFM_WRITE, &info);
        std::vector<float> block(2 * kRate);
        for (int s = 0; s < kSeconds; ++s) {
            for (int n = 0; n < kRate; ++n) {
                // Time runs from the start of the file, not of the block, so the sines continue
                // without a click at each second.
                const double t = double(s * kRate + n) / kRate;
                const float v = float(0.2 * std::sin(2 * M_PI * (220 + 55 * i) * t) +
                                      0.1 * std::sin(2 * M_PI * 3300 * t) * std::sin(2 * M_PI * 0.5 * t));
                block[size_t(n) * 2] = v;
                block[size_t(n) * 2 + 1] = -v;
            }
            sf_writef_float(f, block.data(), kRate);
        }
        sf_close(f);
        if (i % 2) {
            // The && keeps the WAV when ffmpeg fails, and the failure status then aborts the run.
            const std::string cmd =
                "ffmpeg -nostdin -loglevel error -y -i '" + wav + "' -b:a 192k '" + path + "' && rm -f '" + wav + "'";
            if (std::system(cmd.c_str()) != 0)
                std::abort();
        }
    }
}

} // namespace benchfiles
