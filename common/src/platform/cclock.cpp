/*
 * Runs readings, sleeps and stopwatches on one monotonic clock scaled by NUV_TIME_SCALE. Readings
 * are multiplied by the scale and sleeps divided by it, so the two agree. The variable is looked
 * up on each call, so elapsed times hold only while it stays the same.
 */
#include "cclock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

double CClock::timeScale()
{
    const char* value = std::getenv("NUV_TIME_SCALE");
    if (value == nullptr || *value == '\0') {
        return 1.0;
    }
    char* end = nullptr;
    const double scale = std::strtod(value, &end);
    if (end == value || !std::isfinite(scale) || scale < 1.0) {
        return 1.0;
    }
    return scale;
}

int64_t CClock::monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const double realMs = static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    return static_cast<int64_t>(realMs * timeScale());
}

int64_t CClock::toRealMs(int64_t ms)
{
    if (ms <= 0) {
        return 0;
    }
    const int64_t real = static_cast<int64_t>(static_cast<double>(ms) / timeScale());
    // With a scale of 10, 5 ms become 0.5 and truncate to 0; the floor of 1 keeps a short wait
    // from vanishing.
    return real > 0 ? real : 1;
}

void CClock::sleepMs(int64_t ms)
{
    const int64_t real = toRealMs(ms);
    if (real <= 0) {
        return;
    }
    timespec req{};
    req.tv_sec = static_cast<time_t>(real / 1000);
    req.tv_nsec = static_cast<long>((real % 1000) * 1000000);
    timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) {
        req = rem;
    }
}

int64_t CStopwatch::restart()
{
    const int64_t now = CClock::monotonicMs();
    // One reading ends the old lap and starts the new one, so no time is lost between them.
    const int64_t elapsed = m_valid ? now - m_start : 0;
    m_start = now;
    m_valid = true;
    return elapsed;
}

int64_t CStopwatch::elapsedMs() const
{
    return m_valid ? CClock::monotonicMs() - m_start : 0;
}
