/*
 * Adds a process-wide offset in seconds to the machine's time; it is atomic, so threads may set
 * and read it without a lock. An offset of 3600 puts nowText() an hour ahead.
 */
#include "simclock.h"

#include <atomic>

namespace ombrix {

namespace {

std::atomic<long long> gOffsetSeconds{0};

} // namespace

std::time_t SimClock::now()
{
    return std::time(nullptr) + static_cast<std::time_t>(gOffsetSeconds.load());
}

std::string SimClock::nowText()
{
    const std::time_t time = now();
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

void SimClock::setOffsetSeconds(long long seconds)
{
    gOffsetSeconds = seconds;
}

} // namespace ombrix
