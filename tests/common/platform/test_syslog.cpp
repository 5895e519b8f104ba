// The system log below NUV_ROOT, as a restarted log daemon and a moved root meet it: the
// program keeps one socket, so each message must still find whoever listens at the path
// when it is sent.
#include "csyslog.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// A log daemon's socket at ROOT/dev/log; gone with the object.
class Listener
{
public:
    explicit Listener(const std::string& root) : m_path(root + "/dev/log")
    {
        nuvtest::makeDirs(root + "/dev");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        m_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << m_path;
    }
    ~Listener()
    {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::vector<std::string> messages() const
    {
        std::vector<std::string> all;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
            all.emplace_back(buffer, static_cast<size_t>(n));
        }
        return all;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace

TEST(SystemLog, EachMessageGoesToWhoeverListensAtThePathThen)
{
    CSyslog::open("nuv", LOG_PID, LOG_DAEMON);
    const std::string prefix =
        "<" + std::to_string(LOG_DAEMON | LOG_INFO) + ">nuv[" + std::to_string(::getpid()) + "]: ";
    const std::string first = nuvtest::root();
    const std::string second = first + "/moved";
    std::unique_ptr<Listener> listener(new Listener(first));
    const struct
    {
        const char* name;
        std::string root; // NUV_ROOT while it is sent
        bool restart;     // the listener goes, and one at the message's path comes
        bool listening;
    } rows[] = {
        {"the first listener", first, false, true},
        {"the listener gone", first, false, false},
        {"a new listener at the same path", first, true, true},
        {"a listener below a moved root", second, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const nuvtest::ScopedEnv root("NUV_ROOT", row.root.c_str());
        if (!row.listening) {
            listener.reset();
        } else if (row.restart) {
            listener.reset();
            listener.reset(new Listener(row.root));
        }
        CSyslog::send(LOG_INFO, row.name);
        CSyslog::send(LOG_INFO, "and again");
        if (listener) {
            EXPECT_EQ(listener->messages(), (std::vector<std::string>{prefix + row.name, prefix + "and again"}));
        }
    }
    CSyslog::close();
}
