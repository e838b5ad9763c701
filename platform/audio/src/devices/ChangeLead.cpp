#include "devices/ChangeLead.h"

#include <algorithm>
#include <functional>

namespace qbaudio {

double ChangeLead::Seconds() const
{
    return std::min(kMarginSeconds + Making() + m_arrival, kMaxSeconds);
}

void ChangeLead::Made(double lead, double making)
{
    m_lastLead = lead;
    m_lastMaking = making;
    m_makings[m_made++ % kMakings] = making;
}

void ChangeLead::Landed(double late)
{
    // With the time it was written before it was due, what arrived late tells how long the write took to reach
    // the server; what of that the margin does not cover is allowed for from now on. A making that took longer
    // than planned is not: the makings are allowed for by what they take.
    const double beyond = late + m_lastLead - m_lastMaking - kMarginSeconds;
    // Late by less than allowed for: the allowance comes down towards what was needed, so that one slow moment
    // does not hold every later change back.
    m_arrival = late > 0 && beyond > 0 ? std::min(kMaxSeconds, std::max(m_arrival * 0.9, beyond + 0.005))
                                       : m_arrival * 0.9;
}

double ChangeLead::Making() const
{
    if (m_made < 2)
        return m_made == 0 ? kFirstMakingSeconds : m_makings[0];
    std::array<double, kMakings> last = m_makings;
    const auto end = last.begin() + long(std::min(m_made, kMakings));
    std::nth_element(last.begin(), last.begin() + 1, end, std::greater<double>());
    return last[1];
}

} // namespace qbaudio
