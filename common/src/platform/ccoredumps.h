#pragma once

#include <string>

// A core dump of the program would hold what it keeps in memory: passwords, keys and
// tokens. The process makes itself non-dumpable (no core, and no other process of its
// user may read its memory or attach to it) before it reads any of them.
class CCoreDumps
{
public:
    CCoreDumps() = delete;

    // PR_SET_DUMPABLE 0 and an RLIMIT_CORE of 0; false with what failed in error.
    static bool disable(std::string& error);
};
