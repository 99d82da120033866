#include "util/teams/saved_time_credit.h"

#include <algorithm>

namespace Kestrova::Util {

std::chrono::nanoseconds SavedTimeCredit::judge(std::chrono::nanoseconds work, std::chrono::nanoseconds wait,
                                                std::size_t done, std::size_t units) noexcept
{
    if (done == 0) {
        return std::chrono::nanoseconds(0);  // the helpers took every unit before the caller began
    }
    // Alone, the caller would have taken work * units / done; the team took work + wait.
    const int64_t alone = work.count() * static_cast<int64_t>(units) / static_cast<int64_t>(done);
    const int64_t saved = alone - (work + wait).count();
    m_credit = std::min(m_credit + saved, kCreditSearches * alone);
    if (m_credit >= 0) {
        if (saved > 0) {
            // Halved, not forgotten: on a machine that stays loaded a lucky search is no sign.
            const int64_t pause = m_pause / 2;
            m_pause = pause < kFirstPause.count() ? 0 : pause;
        }
        return std::chrono::nanoseconds(0);
    }
    m_credit = 0;
    m_pause = std::min(std::max(2 * m_pause, static_cast<int64_t>(kFirstPause.count())),
                       static_cast<int64_t>(kLongestPause.count()));
    return std::chrono::nanoseconds(m_pause);
}

}  // namespace Kestrova::Util
