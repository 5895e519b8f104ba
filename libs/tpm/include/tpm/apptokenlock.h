#pragma once

#include <cstdint>
#include <string>

// Serialises app-token logins and app-account operations across the program's
// processes, so that two of them never move the same token on at once: an
// exclusive flock on "apptoken.lock" in the work directory (made when missing),
// waited for within a bound of program time. Within a process the lock is
// recursive (an account operation logs in under the lock it already holds) and
// shared by every thread. Scoped: taken by the constructor, released by the
// destructor of the outermost holder.
//
// When the lock cannot be taken (no lock file, a failed lock call, another holder
// past kWaitMs) the constructor logs one ERROR naming the lock file and Held() is
// false: the holder must then neither read nor renew a token.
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

    // The longest wait for another process's holder (program time): a login or an
    // account operation is a few requests, each bounded by its exchange time.
    static constexpr int64_t kWaitMs = 60LL * 60 * 1000;
};
