/*
 * Stacks the source roots of a thread through a pointer in the objects themselves, so roots must
 * end in the reverse order of their making, on the thread that made them.
 */
#include "csourceroot.h"

namespace {

thread_local CSourceRoot* t_current = nullptr;

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

CSourceRoot::CSourceRoot(const std::string& path) : m_path(withoutTrailingSlashes(path)), m_outer(t_current)
{
    t_current = this;
}

CSourceRoot::~CSourceRoot()
{
    t_current = m_outer;
}

CSourceRoot* CSourceRoot::current()
{
    return t_current;
}

bool CSourceRoot::holds(const std::string& path, std::string& below) const
{
    if (m_path.empty() || path.compare(0, m_path.size(), m_path) != 0) {
        return false;
    }
    // A bare prefix match is not enough: "/a/bc" is not below "/a/b".
    if (path.size() > m_path.size() && path[m_path.size()] != '/' && m_path != "/") {
        return false;
    }
    below = path.substr(m_path.size());
    return true;
}
