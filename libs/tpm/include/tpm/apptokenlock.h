#pragma once

#include <string>

// Serialises app-token logins and app-account operations across the program's
// processes, so that two of them never move the same token on at once: an
// exclusive flock on "apptoken.lock" in the work directory, waited for without a
// time limit. Within a process the lock is recursive (an account operation logs
// in under the lock it already holds) and shared by every thread. Scoped: taken
// by the constructor, released by the destructor of the outermost holder.
//
// When the lock file cannot be opened the holder goes on without it (and Held()
// says so): a missing work directory must not stop the controller road.
class AppTokenLock
{
public:
    AppTokenLock();
    ~AppTokenLock();
    AppTokenLock(const AppTokenLock&) = delete;
    AppTokenLock& operator=(const AppTokenLock&) = delete;

    // Whether the file lock is held by this process.
    bool Held() const;

    // The lock file below the root-path seam.
    static std::string FilePath();
};
