#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

// Test support shared by every test program: each test case runs in its own
// temporary root (NUV_ROOT), system-log copies can be captured, and process-wide
// state registered with addResetHook is reset after every case.
namespace nuvtest {

// The current case's temporary root (no trailing "/").
std::string root();
// A fixed absolute path of the program, moved below the current root.
std::string path(const std::string& absolute);

// Paths of the source tree, the build tree and the built programs.
std::string sourceDir();
std::string buildDir();
std::string binDir();
// sim/bin of the source tree (stand-ins for host tools).
std::string simBinDir();

// Small file helpers for fixtures; parent directories are created.
void writeFile(const std::string& file, const std::string& content, int mode = 0644);
std::string readFile(const std::string& file);
bool exists(const std::string& file);
// size bytes of a fixed pseudo-random sequence (the same for the same seed).
std::string pseudoRandomBytes(size_t size, uint32_t seed);
void makeDirs(const std::string& dir, int mode = 0755);
// The names of a directory's entries, hidden ones too, sorted; none when it is no directory.
std::vector<std::string> entriesOf(const std::string& dir);

// What the code under test prints on standard output while fn runs.
std::string captureStdout(const std::function<void()>& fn);

// How often part occurs in text, without overlaps.
size_t occurrences(const std::string& text, const std::string& part);

// Polls done every 20 ms until it answers true (true) or timeoutMs of real time pass (false).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// Called after every test case, in reverse order of registration; stays registered.
void addResetHook(std::function<void()> hook);

// Whether the factory-default virtual-NIC address the program of this build carries lies
// in 127.0.0.0/8 (./test.sh's build asks for that). No test sends beyond the machine, so
// a case whose program would look for a controller there (no virtual NIC that answers)
// starts with NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS(), in the test's body.
bool defaultAddressIsLoopback();
std::string defaultAddressSkipReason();
#define NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS()                                                                 \
    do {                                                                                                               \
        if (!nuvtest::defaultAddressIsLoopback()) {                                                                    \
            GTEST_SKIP() << nuvtest::defaultAddressSkipReason();                                                       \
        }                                                                                                              \
    } while (0)

// Sets (or, with nullptr, unsets) an environment variable for the scope.
// The process's umask for a scope.
class ScopedUmask
{
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// Held for the scope by one test process of the machine at a time, whichever test run it
// belongs to (a ctest resource lock covers one run only): for what every run uses at a
// fixed place, such as a fixed port. Blocks until it is free; the kernel lets go of it when
// the holder ends.
class MachineLock
{
public:
    explicit MachineLock(const std::string& name);
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    int m_fd = -1;
};

// Standard input read from a file holding the content for the scope, as when the
// program runs in a pipe (no terminal).
class ScopedStdin
{
public:
    explicit ScopedStdin(const std::string& content);
    ~ScopedStdin();
    ScopedStdin(const ScopedStdin&) = delete;
    ScopedStdin& operator=(const ScopedStdin&) = delete;

private:
    int m_saved = -1;
};

// Collects what the program sends to the system log while it lives.
class SyslogCapture
{
public:
    struct Entry
    {
        int priority;
        std::string text;
    };
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    std::vector<Entry> entries() const;
    // All texts joined in order.
    std::string text() const;
    void clear();
};

} // namespace nuvtest
