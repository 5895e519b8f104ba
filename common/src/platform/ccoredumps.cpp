/*
 * Tries both steps even when the first fails, so one call reports each failure, joined by "; ",
 * and an empty error text is what counts as success.
 */
#include "ccoredumps.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>

bool CCoreDumps::disable(std::string& error)
{
    error.clear();
    const struct rlimit none = {0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        error = std::string("cannot set the core size limit to 0: ") + std::strerror(errno);
    }
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error +=
            (error.empty() ? "" : "; ") + std::string("cannot make the process non-dumpable: ") + std::strerror(errno);
    }
    return error.empty();
}
