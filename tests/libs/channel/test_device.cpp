/*
 * Checks the BrkCi device layer: how it counts device files at start, which device a create lands
 * on, which arguments it refuses, and how sends and receives behave. The DeviceFilesTest cases
 * need only plain files or none, while the ChannelDeviceTest cases talk to a simulator that serves
 * the device files. Device files have to exist before a DeviceLayer is made, because the counting
 * happens in its constructor.
 */
#include "channelfixture.h"

#include "brkci.h"
#include "cclock.h"
#include "wirebytes.h"
#include "zqdebuglog.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

using namespace channeltest;

namespace {

const char* const kDeviceDir = "/vmfs/devices/char/vmkdriver";

std::string deviceFile(int n)
{
    return nuvtest::path(std::string(kDeviceDir) + "/zqombrix-d0ccb" + std::to_string(n));
}

// The device numbers that creates land on, each handle closed before the next create.
std::set<int> numbersSeen(int creates)
{
    std::set<int> seen;
    for (int i = 0; i < creates; ++i) {
        BRKCI_HANDLE h = nullptr;
        // EXPECT and not ASSERT, since googletest's fatal assertions only compile in functions
        // that return void.
        EXPECT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiSuccess);
        seen.insert(BrkCiGetChannelNumber(h));
        BrkCiClose(h);
    }
    return seen;
}

// Pairs each start with a stop, even when the start reports no devices: such a start still counts,
// as the last test of this group shows.
struct DeviceLayer
{
    DeviceLayer() : started(BrkCiInitialize(nullptr)) {}
    ~DeviceLayer() { BrkCiTerminate(); }
    int started;
};

} // namespace

// Plain files stand in for device files where only their presence counts.
TEST(DeviceFilesTest, CountingStopsAtTheFirstMissingNumber)
{
    {
        nuvtest::makeDirs(nuvtest::path("/tmp"));
        // Enabled before the layer starts, or the message from the counting would be missed.
        zqsrv::EnableDebugLog(nullptr, "/tmp/channel.debug.log", nullptr);
        DeviceLayer layer;
        zqsrv::ResetDebugLog();
        EXPECT_NE(nuvtest::readFile(nuvtest::path("/tmp/channel.debug.log")).find("No zqombrix devices found"),
                  std::string::npos);
        EXPECT_EQ(layer.started, BrkCiErrNoDevices);
        // Starts as a non-null value so that the check below proves a failed create sets the
        // handle to null.
        BRKCI_HANDLE h = reinterpret_cast<BRKCI_HANDLE>(1);
        EXPECT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiErrNoDevices);
        EXPECT_EQ(h, nullptr);
    }
    // Number 2 is left out, so counting ends after 0 and 1, and device 3 is never offered although
    // its file exists.
    for (int n : {0, 1, 3}) {
        nuvtest::writeFile(deviceFile(n), "");
    }
    {
        DeviceLayer layer;
        EXPECT_EQ(layer.started, BrkCiSuccess);
        EXPECT_EQ(numbersSeen(40), (std::set<int>{0, 1}));
    }
    for (int n = 0; n < 30; ++n) {
        nuvtest::writeFile(deviceFile(n), "");
    }
    DeviceLayer layer;
    // The layer in the block above has already stopped, so this one counts the files anew.
    const std::set<int> seen = numbersSeen(200);
    // The landing numbers vary, so the highest one seen gets some slack: 21, 22 or 23 will do.
    // Counted from 0, the 24th device is number 23.
    EXPECT_GT(*seen.rbegin(), 20) << "24 devices are counted";
    EXPECT_LE(*seen.rbegin(), 23) << "but no more than 24";
}

TEST(DeviceFilesTest, BadArgumentsAnswer39WithoutTouchingTheDevice)
{
    nuvtest::writeFile(deviceFile(0), "");
    DeviceLayer layer;
    BRKCI_HANDLE h = nullptr;
    ASSERT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiSuccess);
    std::vector<uint8_t> p(4097, 0);
    int status = 0;
    // One below the smallest packet of 8 bytes, and one above the 4096 given to the create.
    for (size_t length : {size_t(7), size_t(4097)}) {
        EXPECT_EQ(BrkCiSend(h, p.data(), length, &status), 0u) << length;
        EXPECT_EQ(status, BrkCiErrBadParameter) << length;
    }
    // Has to come before the valid send below, which does write to the file.
    EXPECT_EQ(nuvtest::readFile(deviceFile(0)), "") << "nothing was written";
    EXPECT_EQ(BrkCiSend(h, p.data(), 8, &status), 8u);
    EXPECT_EQ(status, BrkCiSuccess);

    // Zeroed memory that can be read but was never made by a create. Each call has to notice that
    // and answer with an error.
    alignas(8) unsigned char fake[sizeof(void*) * 8] = {};
    const auto bad = reinterpret_cast<BRKCI_HANDLE>(fake);
    EXPECT_EQ(BrkCiSend(bad, p.data(), 8, &status), 0u);
    EXPECT_EQ(status, BrkCiErrBadParameter);
    EXPECT_EQ(BrkCiRecv(bad, p.data(), p.size(), &status, nullptr), 0u);
    EXPECT_EQ(status, BrkCiErrBadParameter);
    EXPECT_EQ(BrkCiGetChannelNumber(bad, &status), -1);
    EXPECT_EQ(status, BrkCiErrBadParameter);
    EXPECT_EQ(BrkCiClose(bad), BrkCiErrBadParameter);
    BRKCI_HANDLE opened = reinterpret_cast<BRKCI_HANDLE>(1);
    EXPECT_EQ(BrkCiOpen(nullptr, &opened), BrkCiErrNotImplemented);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(BrkCiClose(h), BrkCiSuccess);
}

class ChannelDeviceTest : public ChannelTest
{
};

TEST_F(ChannelDeviceTest, BusyDevicesArePassedOverAndPermissionDeniedStopsAtOnce)
{
    // The simulator comes first, so that the layer finds three device files to count.
    startSim(3);
    DeviceLayer layer;
    ASSERT_EQ(layer.started, BrkCiSuccess);
    {
        // Device 1 is held elsewhere: every create lands on 0 or 2.
        const int held = ::open(deviceFile(1).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // Every create in here must succeed, so a busy device has to lead to the next one instead
        // of an error.
        const std::set<int> seen = numbersSeen(30);
        EXPECT_EQ(seen.count(1), 0u);
        EXPECT_EQ(seen.count(2), 1u);
        ::close(held);
    }
    // One refusal of the first device tried ends the search although the others would open.
    sim().deviceFault(-1, "eacces", 1);
    BRKCI_HANDLE h = nullptr;
    EXPECT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiErrAccessDenied);
    EXPECT_EQ(h, nullptr);
    // The fault was good for one open only, so the same call now succeeds.
    EXPECT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiSuccess);
    BrkCiClose(h);

    // With all three held, no channel is available.
    std::vector<BRKCI_HANDLE> all(3);
    for (auto& one : all) {
        ASSERT_EQ(BrkCiCreate(nullptr, &one, 2, 4096, 2, 4096, 0), BrkCiSuccess);
    }
    EXPECT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiErrNoChannel);
    EXPECT_NE(debugLog().find("No channel available"), std::string::npos);
    for (auto one : all) {
        BrkCiClose(one);
    }
}

TEST_F(ChannelDeviceTest, PacketsGoOutWholeAndReadsWaitWithPoll)
{
    startSim(1, {"--read-wait-ms", "60000"});
    DeviceLayer layer;
    BRKCI_HANDLE h = nullptr;
    ASSERT_EQ(BrkCiCreate(nullptr, &h, 2, 4096, 2, 4096, 0), BrkCiSuccess);
    uint8_t buf[64] = {};
    int status = 0;

    // Nothing queued and no wait: at once, although the driver's own read would wait a minute.
    CStopwatch watch;
    watch.start();
    EXPECT_EQ(BrkCiRecv(h, buf, sizeof(buf), &status, nullptr), 0u);
    EXPECT_EQ(status, BrkCiErrTimeout);
    // A null wait pointer means no waiting at all, while a pointer gives the milliseconds to wait.
    const int wait = 3000;
    EXPECT_EQ(BrkCiRecv(h, buf, sizeof(buf), &status, &wait), 0u);
    EXPECT_EQ(status, BrkCiErrTimeout);
    // The stopwatch runs across both receives, but the first adds next to nothing. Staying under
    // 20 s shows that the wait is the caller's 3 s and not the driver's 60 s.
    EXPECT_GE(watch.elapsedMs(), 3000);
    EXPECT_LT(watch.elapsedMs(), 20000);

    std::vector<uint8_t> ping = packet(0x0FFF, 16);
    EXPECT_EQ(BrkCiSend(h, ping.data(), ping.size(), &status), 16u);
    EXPECT_EQ(status, BrkCiSuccess);
    EXPECT_EQ(BrkCiRecv(h, buf, sizeof(buf), &status, &wait), 16u);
    EXPECT_EQ(status, BrkCiSuccess);
    EXPECT_EQ(tunlwire::sequence(buf), 0x1234);
    EXPECT_EQ(tunlwire::command(buf), 0x0FFF);
    BrkCiClose(h);
}

TEST(DeviceFilesTest, AStopWithoutAStartIsRefused)
{
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    zqsrv::EnableDebugLog(nullptr, "/tmp/channel.debug.log", nullptr);
    BrkCiTerminate();
    zqsrv::ResetDebugLog();
    EXPECT_NE(nuvtest::readFile(nuvtest::path("/tmp/channel.debug.log")).find("Negative init count!"),
              std::string::npos);
    // The count was restored: a start and a stop still pair up.
    EXPECT_EQ(BrkCiInitialize(nullptr), BrkCiErrNoDevices);
    BrkCiTerminate();
}
