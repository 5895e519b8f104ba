/*
 * Checks that the simulator's device files act like a controller's character devices: one opener
 * at a time, whole packets echoed back, and errno values a driver would give. The tests start
 * their own simulator with one or two devices, open them through Fd, write a packet and then poll
 * or read for the reply. Scripted faults and the read wait time bend that exchange. DeviceTest
 * skips them all where device files cannot be served.
 */
#include "ombrixsim.h"

#include "nuvtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// No account is needed, because these tests talk to the device files and never log in.
nuvtest::OmbrixSim::Options devices(int k)
{
    nuvtest::OmbrixSim::Options o;
    o.devices = k;
    o.account = false;
    return o;
}

// An open device file, closed at the end of the scope.
struct Fd
{
    explicit Fd(const std::string& path, int flags = O_RDWR | O_EXCL | O_CLOEXEC)
        : fd(::open(path.c_str(), flags)), error(fd < 0 ? errno : 0)
    {
    }
    ~Fd() { close(); }
    // Marks the descriptor as gone, so that the destructor after an early close() does not close
    // the same number again, which may belong to another file by then.
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    // Must stay declared before error: members are initialised in this order, and error looks at
    // fd and at the errno that open has just left.
    int fd;
    int error;
};

// The size is the seed, so a size gives the same bytes on every run and a failure can be repeated.
std::string randomBytes(size_t n)
{
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string out(n, '\0');
    for (auto& c : out) {
        c = static_cast<char>(gen() & 0xff);
    }
    return out;
}

// Waits up to ms milliseconds for input; 0 asks for the state right now. A timeout, a failed poll
// or a mere error event all count as not readable.
bool readable(int fd, int ms)
{
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, ms) == 1 && (pfd.revents & POLLIN) != 0;
}

} // namespace

class DeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can start a simulator
        // with devices without asking again.
        if (!nuvtest::OmbrixSim::hasDeviceSupport()) {
            GTEST_SKIP() << "the simulator was built without device files or /dev/fuse is missing";
        }
    }
};

TEST_F(DeviceTest, PacketsAreEchoedWholeOnAnExclusiveDevice)
{
    nuvtest::OmbrixSim sim(devices(2));
    struct stat st
    {
    };
    EXPECT_EQ(::stat(sim.deviceFile(0).c_str(), &st), 0);
    EXPECT_EQ(::stat(sim.deviceFile(1).c_str(), &st), 0);
    EXPECT_NE(::stat(sim.deviceFile(2).c_str(), &st), 0); // the device layer counts up to the first gap

    Fd dev(sim.deviceFile(0));
    ASSERT_GE(dev.fd, 0) << std::strerror(dev.error);
    // The temporary lives until the end of this statement, so its error is read before it goes
    // away. On the next line the same form opens the other device and closes it at once.
    EXPECT_EQ(Fd(sim.deviceFile(0)).error, EBUSY);
    EXPECT_GE(Fd(sim.deviceFile(1)).fd, 0); // another device is free

    EXPECT_FALSE(readable(dev.fd, 0)); // nothing queued: the device layer reads with poll
    // 8 and 4096 bytes are the smallest and the largest packet accepted; the loop further down
    // tries 7 and 4097, one byte outside either end.
    for (size_t size : {size_t(8), size_t(100), size_t(4096)}) {
        const std::string packet = randomBytes(size);
        ASSERT_EQ(::write(dev.fd, packet.data(), packet.size()), static_cast<ssize_t>(size));
        EXPECT_TRUE(readable(dev.fd, 2000)) << size;
        // Larger than the largest packet, so a reply with extra bytes would show in the count
        // instead of being cut to fit.
        std::string reply(8192, '\0');
        const ssize_t n = ::read(dev.fd, &reply[0], reply.size());
        ASSERT_EQ(n, static_cast<ssize_t>(size));
        EXPECT_EQ(reply.substr(0, static_cast<size_t>(n)), packet) << size;
    }
    for (size_t bad : {size_t(7), size_t(4097)}) {
        const std::string packet(bad, 'x');
        EXPECT_EQ(::write(dev.fd, packet.data(), packet.size()), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
}

TEST_F(DeviceTest, ASilentControllerLeavesPollAndReadEmpty)
{
    nuvtest::OmbrixSim::Options o = devices(1);
    // The bounds below hang on these 300 ms: the poll gives up at 200, before the wait ends, and
    // the blocking read must last at least 250, which leaves 50 for coarse timers.
    o.args = {"--read-wait-ms", "300"};
    nuvtest::OmbrixSim sim(o);
    sim.deviceFault(0, "silent");
    Fd dev(sim.deviceFile(0));
    ASSERT_GE(dev.fd, 0);
    const std::string packet = randomBytes(64);
    ASSERT_EQ(::write(dev.fd, packet.data(), packet.size()), 64);
    EXPECT_FALSE(readable(dev.fd, 200));

    char buf[4096];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(::read(dev.fd, buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)); // the driver's own wait

    // The first open keeps out this one too, although it does not ask for exclusive use itself.
    Fd nonBlocking(sim.deviceFile(0), O_RDWR | O_NONBLOCK);
    EXPECT_EQ(nonBlocking.error, EBUSY);
    dev.close();
    Fd again(sim.deviceFile(0), O_RDWR | O_NONBLOCK);
    ASSERT_GE(again.fd, 0);
    // A non-blocking read fails with the same EAGAIN as one that timed out, so the elapsed time
    // alone tells them apart: under 200 ms, where the wait would take 300.
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(::read(again.fd, buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(200));
}

TEST_F(DeviceTest, ScriptedFaultsFailOpensAndWritesForTheirCount)
{
    nuvtest::OmbrixSim sim(devices(2));
    struct Row
    {
        const char* fault;
        int device; // the fault's device, -1 for all
        int count;
        int openError;  // of device 0
        int writeError; // of device 0, when it opened
    } rows[] = {
        {"eacces", 0, 1, EACCES, 0},
        {"eacces", -1, -1, EACCES, 0},
        {"busy", 0, 1, 0, EBUSY},
        {"busy", 1, -1, 0, 0}, // another device's fault leaves device 0 alone
    };
    const std::string packet = randomBytes(16);
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.fault) + " on " + std::to_string(row.device));
        // Rows with a count of -1 do not use their fault up, so it would reach into the next row.
        sim.clearFaults();
        sim.deviceFault(row.device, row.fault, row.count);
        {
            // The inner scope closes the device before it is opened again below, where a
            // descriptor still held would give EBUSY and look like the fault.
            Fd dev(sim.deviceFile(0));
            EXPECT_EQ(dev.error, row.openError);
            if (dev.fd >= 0) {
                const ssize_t n = ::write(dev.fd, packet.data(), packet.size());
                EXPECT_EQ(n < 0 ? errno : 0, row.writeError);
            }
        }
        // For "eacces" the failed open used up the single count, for "busy" the failed write did.
        if (row.count == 1) {
            // Used up: the next open and write succeed and the reply comes back.
            Fd dev(sim.deviceFile(0));
            ASSERT_GE(dev.fd, 0);
            ASSERT_EQ(::write(dev.fd, packet.data(), packet.size()), 16);
            EXPECT_TRUE(readable(dev.fd, 2000));
        }
    }
}

TEST_F(DeviceTest, AReadWaitingOnOneDeviceDoesNotStallAnother)
{
    nuvtest::OmbrixSim::Options o = devices(2);
    // Long enough that the exchange on the other device, begun after about 100 ms, ends well
    // before this wait does.
    o.args = {"--read-wait-ms", "1500"};
    nuvtest::OmbrixSim sim(o);
    Fd waiting(sim.deviceFile(0));
    Fd busy(sim.deviceFile(1));
    ASSERT_GE(waiting.fd, 0);
    ASSERT_GE(busy.fd, 0);
    using Clock = std::chrono::steady_clock;
    // Written by the reader thread and read after join(), which orders the two, so neither
    // variable needs a lock.
    Clock::time_point waitEnded;
    int waitError = 0;
    std::thread reader([&] {
        char buf[64];
        waitError = ::read(waiting.fd, buf, sizeof(buf)) < 0 ? errno : 0;
        waitEnded = Clock::now();
    });
    // Gives the reader time to enter its read, or the exchange would prove nothing about a read
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string packet = randomBytes(512);
    std::string reply(4096, '\0');
    // No ASSERT while the reader runs: leaving the scope with it joinable would abort.
    EXPECT_EQ(::write(busy.fd, packet.data(), packet.size()), 512);
    const ssize_t got = ::read(busy.fd, &reply[0], reply.size());
    const Clock::time_point exchanged = Clock::now();
    reader.join();
    EXPECT_EQ(got, 512);
    EXPECT_EQ(waitError, EAGAIN);
    EXPECT_LT(exchanged, waitEnded); // served while the other read still waited
}

TEST_F(DeviceTest, AClosedDeviceOpensAgainAtOnceWithoutOldReplies)
{
    nuvtest::OmbrixSim sim(devices(1));
    const std::string packet = randomBytes(32);
    // The kernel delivers a close's release late; the next open must not see it busy.
    for (int i = 0; i < 100; ++i) {
        Fd dev(sim.deviceFile(0));
        ASSERT_GE(dev.fd, 0) << "round " << i << ": " << std::strerror(dev.error);
        // The echo is left unread on purpose: each round leaves a reply behind, and the open after
        // the loop must see none of them within 100 ms.
        ASSERT_EQ(::write(dev.fd, packet.data(), packet.size()), 32);
    }
    Fd dev(sim.deviceFile(0), O_RDWR | O_NONBLOCK);
    ASSERT_GE(dev.fd, 0);
    EXPECT_FALSE(readable(dev.fd, 100));
}
