/*
 * Gives a test case its own directory tree as the program's root and undoes process-wide changes
 * when the case ends. The listener, installed before the run, makes the tree and sets NUV_ROOT and
 * PATH at the start of a case; afterwards it runs the reset hooks, drops the syslog sink and
 * removes the tree. The scope classes follow one pattern: the constructor saves or takes something
 * of the process, the destructor puts it back. Captured syslog texts go into one list shared by
 * the whole process and guarded by a mutex.
 */
#include "nuvtest.h"

#include "crootpath.h"
#include "csyslog.h"
#include "simhost.h"
#include "vnicdefaultaddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace nuvtest {

namespace {
// A static inside a function is built on first use, so a hook may be registered from another
// file's static initialiser without depending on initialisation order.
std::vector<std::function<void()>>& resetHooks()
{
    static std::vector<std::function<void()>> hooks;
    return hooks;
}

// The sink belongs to the process, so the entries live here and not in the capture object. A
// second SyslogCapture made while one lives empties the shared list, and whichever ends first
// removes the sink for both.
std::mutex gSyslogMutex;
std::vector<SyslogCapture::Entry> gSyslogEntries;
} // namespace

std::string root()
{
    return CRootPath::root();
}

std::string path(const std::string& absolute)
{
    return CRootPath::path(absolute);
}

std::string sourceDir()
{
    return NUV_SOURCE_DIR;
}
std::string buildDir()
{
    return NUV_BUILD_DIR;
}
std::string binDir()
{
    return NUV_BIN_DIR;
}
std::string simBinDir()
{
    return std::string(NUV_SOURCE_DIR) + "/sim/bin";
}

void makeDirs(const std::string& dir, int mode)
{
    // Parents made on the way get default permissions; the mode goes to the last directory only,
    // by chmod, so the umask does not narrow it.
    fs::create_directories(dir);
    ::chmod(dir.c_str(), static_cast<mode_t>(mode));
}

// Replaces an existing file. The mode is set after the content is written, so a read-only mode
// does not hinder the writing of a new file.
void writeFile(const std::string& file, const std::string& content, int mode)
{
    const fs::path p(file);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write fixture " + file);
    }
    out << content;
    out.close();
    ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as an empty string, just like an empty file; use exists() to
// tell them apart.
std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // An empty part would be found at the same place forever, hence the check. "aa" in "aaa"
    // counts once: the search goes on at index 2.
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

std::string pseudoRandomBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which keeps the sequence the same everywhere. The
        // top byte is used because the low bits of such a generator repeat quickly. Seed 1 becomes
        // 1103527590, whose top byte is 65.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

bool exists(const std::string& file)
{
    struct stat st
    {
    };
    // lstat does not follow links, so a dangling symbolic link exists too.
    return ::lstat(file.c_str(), &st) == 0;
}

std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code failed;
    // The error code replaces exceptions: a missing directory gives an empty list, and an error
    // midway keeps the names read so far.
    for (fs::directory_iterator entry(dir, failed), end; !failed && entry != end; entry.increment(failed)) {
        names.push_back(entry->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string captureStdout(const std::function<void()>& fn)
{
    // Text still buffered from before would otherwise land in the capture; the flush after fn
    // brings in what fn left in the buffer.
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    fn();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

MachineLock::MachineLock(const std::string& name)
{
    // The lock file is left in place after use: if it were deleted, one process could hold the old
    // file while another locks a new one of the same name. O_CLOEXEC keeps programs started
    // meanwhile from inheriting the descriptor and with it the lock.
    const std::string file = (fs::temp_directory_path() / ("nuvtest-" + name + ".lock")).string();
    // Read-only: a lock file another account made serves as well.
    m_fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        throw std::runtime_error("cannot open the machine lock " + file);
    }
    // A signal may interrupt the wait, which then starts again. On other errors the descriptor is
    // closed here, as no destructor runs after a throwing constructor.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            throw std::runtime_error("cannot take the machine lock " + file);
        }
    }
}

MachineLock::~MachineLock()
{
    ::close(m_fd);
}

ScopedStdin::ScopedStdin(const std::string& content)
{
    const std::string file = root() + "/stdin.txt";
    writeFile(file, content);
    // Descriptor 0 itself is exchanged, so programs started within the scope read the file as
    // well; this copy is what the destructor restores.
    m_saved = ::dup(STDIN_FILENO);
    const int fd = ::open(file.c_str(), O_RDONLY);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
}

ScopedStdin::~ScopedStdin()
{
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is asked before the clock is read, so one that already holds succeeds even
    // with a timeout of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void addResetHook(std::function<void()> hook)
{
    resetHooks().push_back(std::move(hook));
}

bool defaultAddressIsLoopback()
{
    return std::string(VNIC::kBuildDefaultServiceAddress).rfind("127.", 0) == 0;
}

std::string defaultAddressSkipReason()
{
    return std::string("the program of this build looks for a controller at its factory-default virtual-NIC "
                       "address ") +
           VNIC::kBuildDefaultServiceAddress +
           ", outside 127.0.0.0/8, where no test sends (a build configured with -DNUV_VNIC_USE_TEST_ADDRESS=ON, as "
           "./test.sh's is, runs this case)";
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
    // The old value is copied before the change, which may invalidate the pointer. m_hadOld tells
    // a variable that was set but empty from one that was unset.
    if (const char* old = std::getenv(name)) {
        m_old = old;
        m_hadOld = true;
    }
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv()
{
    if (m_hadOld) {
        ::setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

SyslogCapture::SyslogCapture()
{
    clear();
    // The sink runs on whichever thread logs, hence the lock.
    CSyslog::setSink([](int priority, const std::string& text) {
        std::lock_guard<std::mutex> lock(gSyslogMutex);
        gSyslogEntries.push_back({priority, text});
    });
}

SyslogCapture::~SyslogCapture()
{
    CSyslog::setSink(nullptr);
}

std::vector<SyslogCapture::Entry> SyslogCapture::entries() const
{
    // Hands out a copy, so a caller can walk through it while other threads go on logging.
    std::lock_guard<std::mutex> lock(gSyslogMutex);
    return gSyslogEntries;
}

std::string SyslogCapture::text() const
{
    std::string all;
    for (const auto& e : entries()) {
        all += e.text;
    }
    return all;
}

void SyslogCapture::clear()
{
    std::lock_guard<std::mutex> lock(gSyslogMutex);
    gSyslogEntries.clear();
}

// Gives every test case a fresh root with the directories an installation provides, and the
// process table of that root only: the program judges by processes (a running update
// manager, a running service) that other test runs on the machine start as well.
class RootListener : public ::testing::EmptyTestEventListener
{
public:
    // Google Test calls this before it constructs the fixture, so fixture members and SetUp can
    // already use root().
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/nuvtest.XXXXXX";
        // mkdtemp writes the final name into its argument and so needs a writable, NUL-terminated
        // buffer.
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed for " + templ);
        }
        m_root = buf.data();
        ::setenv("NUV_ROOT", m_root.c_str(), 1);
        for (const char* d : {"/opt/nuv/bin", "/opt/nuv/tmp", "/tmp", "/var/run/rizere"}) {
            makeDirs(m_root + d);
        }
        makeDirs(m_root + "/opt/nuv/vital", 0700);
        ::chmod((m_root + "/tmp").c_str(), 01777);
        // The case's directory goes in front, so a tool looked up by name is found there first.
        // The previous PATH is kept for OnTestEnd.
        const char* path = std::getenv("PATH");
        m_path = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (sim::caseProcessesDir() + ":" + m_path).c_str(), 1);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // The fixture is already destroyed here, but the tree and NUV_ROOT still exist, so hooks
        // may use them.
        auto& hooks = resetHooks();
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
            (*it)();
        }
        CSyslog::setSink(nullptr);
        const char* keep = std::getenv("NUVTEST_KEEP_ROOT");
        // Only the exact value "1" keeps the tree for inspection. The error code keeps a failed
        // removal from throwing out of the listener.
        if (!m_root.empty() && (keep == nullptr || std::string(keep) != "1")) {
            std::error_code ec;
            fs::remove_all(m_root, ec);
        }
        ::unsetenv("NUV_ROOT");
        m_root.clear();
        ::setenv("PATH", m_path.c_str(), 1);
    }

private:
    std::string m_root;
    std::string m_path; // before the case
};

// Call before RUN_ALL_TESTS. Google Test takes ownership of the listener and deletes it.
void installRootListener()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new RootListener);
}

} // namespace nuvtest
