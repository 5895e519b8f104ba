#pragma once

#include "clogger.h"
#include "nuvtest.h"

#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace recordstest {

inline QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The random source below the test root as a FIFO that hands every opening fresh bytes,
// so that keys made one after the other differ as they do with the real device.
class RandomSource
{
public:
    RandomSource() : m_path(nuvtest::path("/dev/urandom"))
    {
        nuvtest::makeDirs(nuvtest::path("/dev"));
        if (::mkfifo(m_path.c_str(), 0600) == 0) {
            m_thread = std::thread([this] { feed(); });
        }
    }
    ~RandomSource() { remove(); }
    RandomSource(const RandomSource&) = delete;
    RandomSource& operator=(const RandomSource&) = delete;

    // Leaves the root without a random source.
    void remove()
    {
        m_stop = true;
        if (!m_thread.joinable()) {
            return;
        }
        // A reader of our own releases a writer that waits for one.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        m_thread.join();
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(m_path.c_str());
    }

private:
    void feed()
    {
        std::uint64_t state = 0x9e3779b97f4a7c15ULL;
        while (!m_stop) {
            const int fd = ::open(m_path.c_str(), O_WRONLY);
            if (fd < 0) {
                return;
            }
            if (!m_stop) {
                unsigned char bytes[64];
                for (unsigned char& b : bytes) {
                    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                    b = static_cast<unsigned char>(state >> 56);
                }
                (void)!::write(fd, bytes, sizeof bytes);
            }
            ::close(fd);
        }
    }

    std::string m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A case with the process-wide logger writing to a file of the test root and the vital
// directory present (0755, so that narrowing it shows).
class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/vital"), 0755);
        m_logPath = QString::fromStdString(nuvtest::path("/opt/nuv/tmp/records.log"));
        m_logger.createPrivate();
        ASSERT_TRUE(m_logger.addLogFile(m_logPath, q("NUV Log")));
        gLogger = &m_logger;
        gLogFilePath = m_logPath;
    }
    void TearDown() override
    {
        gLogger = nullptr;
        gLogFilePath.clear();
    }

    std::string log() const { return nuvtest::readFile(m_logPath.toStdString()); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    static std::string vital(const char* name) { return nuvtest::path("/opt/nuv/vital/") + name; }
    static int mode(const std::string& path)
    {
        struct stat st
        {
        };
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    QString m_logPath;
    CLogger m_logger{q("nuv"), false, EF_DEFAULT};
};

} // namespace recordstest
