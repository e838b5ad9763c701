// How far ahead of what a device plays it writes a late change into its queue.
#pragma once

#include <array>
#include <cstddef>

namespace qbaudio {

// A change is written a margin ahead of what is being played, so that it reaches the server before it is due;
// further ahead by what making one takes, and by how late writes reached the server beyond the margin (a slow or
// busy machine), at most kMaxSeconds in all. Device thread only.
class ChangeLead {
public:
    static constexpr double kMarginSeconds = 0.010;
    static constexpr double kMaxSeconds = 0.120;
    // What making the first change is taken to take: there is no earlier one to go by, and it sets up what the
    // later ones reuse (3-15 ms in the program on an 8-core machine, 17-30 ms in the sanitized build).
    static constexpr double kFirstMakingSeconds = 0.020;
    static constexpr size_t kMakings = 8;

    // Seconds ahead of what is played the next change is written.
    double Seconds() const;
    // A change was written `lead` ahead of what was played; making it took `making`, from reading the play
    // position to writing.
    void Made(double lead, double making);
    // When the server said, it had played `late` seconds beyond the first frame of the last change made (at
    // most that much of it arrived late; <= 0: it came in time).
    void Landed(double late);

private:
    // The makings of the last kMakings changes (a ring; m_made in all). A change goes by the second longest:
    // one slow moment (a lock held elsewhere, memory the system had to fetch) does not hold the changes after it
    // back, while a machine that is slow throughout is allowed for. The second change goes by the first.
    double Making() const;
    std::array<double, kMakings> m_makings{};
    size_t m_made = 0;
    // How late writes reached the server beyond the margin; the last change's lead and making.
    double m_arrival = 0, m_lastLead = 0, m_lastMaking = 0;
};

} // namespace qbaudio
