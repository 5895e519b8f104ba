#pragma once

#include <string>

namespace nuvtest {

// A directory whose entries cannot change while it lives (the immutable attribute, which
// holds for root too): a local store that cannot write. Lifted again at the end of the scope.
// A file given instead cannot be replaced or changed.
class FrozenDirectory
{
public:
    explicit FrozenDirectory(const std::string& dir);
    ~FrozenDirectory();
    FrozenDirectory(const FrozenDirectory&) = delete;
    FrozenDirectory& operator=(const FrozenDirectory&) = delete;
    // False where the file system or the process cannot set the attribute.
    bool frozen() const { return m_frozen; }

private:
    int m_fd;
    bool m_frozen = false;
};

} // namespace nuvtest
