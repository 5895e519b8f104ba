#pragma once

#include <ctime>
#include <string>

namespace ombrix {

// The controller's own clock: the machine's UTC time moved by an offset a test sets (the
// `clock` command). The manager's "DateTime" answers it and the task queue stamps its
// entries' "Modified" with it, so that a test can put the controller's clock apart from
// the host's.
class SimClock
{
public:
    SimClock() = delete;

    static std::time_t now();
    // "2026-01-31T12:00:00+00:00"
    static std::string nowText();
    static void setOffsetSeconds(long long seconds);
};

} // namespace ombrix
