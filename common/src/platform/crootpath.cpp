/*
 * Moves absolute paths below the directory named by NUV_ROOT and back again, looking the variable
 * up on each call.
 */
#include "crootpath.h"

#include <cstdlib>

std::string CRootPath::root()
{
    const char* value = std::getenv("NUV_ROOT");
    if (value == nullptr) {
        return std::string();
    }
    std::string r(value);
    // One character is kept, so "/" and "//" both end as "/", which then counts as no root.
    while (r.size() > 1 && r.back() == '/') {
        r.pop_back();
    }
    if (r == "/") {
        return std::string();
    }
    return r;
}

std::string CRootPath::path(const std::string& absolute)
{
    if (absolute.empty() || absolute[0] != '/') {
        return absolute;
    }
    const std::string r = root();
    if (r.empty()) {
        return absolute;
    }
    // Already relocated (a path handed back by another helper): keep it.
    if (absolute.compare(0, r.size(), r) == 0 && (absolute.size() == r.size() || absolute[r.size()] == '/')) {
        return absolute;
    }
    return r + absolute;
}

std::string CRootPath::strip(const std::string& path)
{
    const std::string r = root();
    // The prefix must end at a path boundary: with the root "/tmp/h", "/tmp/h/etc" becomes "/etc",
    // while "/tmp/host" is returned as it is.
    if (!r.empty() && path.compare(0, r.size(), r) == 0 && (path.size() == r.size() || path[r.size()] == '/')) {
        std::string rest = path.substr(r.size());
        return rest.empty() ? std::string("/") : rest;
    }
    return path;
}
