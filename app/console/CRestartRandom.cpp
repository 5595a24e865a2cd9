/*
 * Steps a linear congruential generator and turns its draws into restart intervals.
 */
#include "app/console/CRestartRandom.h"

int CRestartRandom::Next()
{
    // The multiplication wraps at 32 bits by design. State 1 becomes 2745024, whose bits 16 to 30
    // give 41.
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
}

CRestartRandom& CRestartRandom::Process()
{
    static CRestartRandom random;
    return random;
}

int64_t DrawRestartInterval(int32_t minSeconds, int32_t maxSeconds, CRestartRandom& random)
{
    int64_t seconds = maxSeconds;
    if (maxSeconds != minSeconds) {
        // Limits 1 and 30 give a spread of 29, so a draw of 41 becomes 1 + 12 = 13 s.
        const int64_t spread = int64_t(maxSeconds) - minSeconds;
        // A reversed pair (hand-edited file) still lands in [min, min + |spread|).
        seconds = minSeconds + random.Next() % spread;
    }
    return seconds < 1 ? 1 : seconds;
}
