#pragma once

#include <cstdint>

// One clock for every wait, pause and budget of the program. Budgets run on a
// monotonic clock. NUV_TIME_SCALE (a divisor, unset in production) speeds the
// program's sense of time up: a sleep of N ms takes N/scale real ms, and the
// monotonic reading advances scale times faster, so a 15-minute budget checked
// against it expires after 15 minutes of program time either way.
class CClock
{
public:
    // 1.0 unless NUV_TIME_SCALE holds a number above 1.
    static double timeScale();

    // Program-time milliseconds on a monotonic clock (arbitrary epoch).
    static int64_t monotonicMs();

    // Sleeps the calling thread for ms of program time; interrupted sleeps are resumed.
    static void sleepMs(int64_t ms);

    // Real milliseconds that correspond to ms of program time (at least 1 for ms > 0).
    static int64_t toRealMs(int64_t ms);
};

// Elapsed program time since start(), on CClock's monotonic reading.
class CStopwatch
{
public:
    CStopwatch() = default;

    void start()
    {
        m_start = CClock::monotonicMs();
        m_valid = true;
    }
    // Returns the elapsed time before the restart.
    int64_t restart();
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    // 0 when not started.
    int64_t elapsedMs() const;
    bool hasExpired(int64_t timeoutMs) const { return m_valid && elapsedMs() >= timeoutMs; }

private:
    int64_t m_start = 0;
    bool m_valid = false;
};
