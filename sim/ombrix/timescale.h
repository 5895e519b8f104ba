#pragma once

#include <algorithm>
#include <cstdlib>

namespace ombrix {

// The simulator's waits (the driver's read wait, injected delays) are program time,
// so they follow NUV_TIME_SCALE (a divisor) as every wait of the program does.
inline int scaledMs(int ms)
{
    static const double scale = [] {
        const char* text = std::getenv("NUV_TIME_SCALE");
        const double s = text != nullptr ? std::atof(text) : 1.0;
        return s > 1.0 ? s : 1.0;
    }();
    return ms <= 0 ? ms : std::max(1, static_cast<int>(ms / scale));
}

} // namespace ombrix
