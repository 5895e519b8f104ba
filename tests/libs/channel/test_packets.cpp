/*
 * Drives the Tunl channel API in the clear: bad arguments and handles, reply checks, size limits,
 * time budgets, busy and refused devices, resets and the init callback. Most tests start the
 * simulator, then a Library, then a ClearChannel, script a fault, and compare the exchange's
 * status with the packets the simulator received. Creating a channel opens no device; the first
 * exchange or ping prepares one, so device errors surface there. A call to packets() hands over
 * what arrived since the previous call, so a bare call empties the list before a measured step.
 */
#include "channelfixture.h"

#include "cclock.h"
#include "tunl.h"
#include "wirebytes.h"
#include "zqdebuglog.h"

#include <fcntl.h>
#include <set>
#include <unistd.h>

using namespace channeltest;

namespace {

// 292 in decimal, which is how the fault scripts below name the same command.
const uint16_t kFandril = 0x0124;

// A channel in the clear (security off), closed at the end of the scope.
struct ClearChannel
{
    // Declare it after the Library: locals are destroyed in reverse order, so the channel is then
    // closed while the library is still running. Security is switched off before the create, by a
    // call that takes no handle.
    ClearChannel()
    {
        TunlDisableSecurity();
        status = TunlCreate(&handle);
    }
    ~ClearChannel()
    {
        if (handle != nullptr) {
            TunlClose(handle);
        }
    }
    int exchange(std::vector<uint8_t>& request, size_t responseLength, int timeoutMs = 0)
    {
        // Sized and zeroed anew for each call, so nothing from an earlier reply remains. The
        // length doubles as the buffer limit that the library checks the reply against.
        response.assign(responseLength, 0);
        return TunlPacketExchangeSpecifyTimeout(handle, request.data(), response.data(),
                                                static_cast<int>(responseLength), timeoutMs);
    }
    HCHANNEL handle = nullptr;
    int status;
    std::vector<uint8_t> response;
};

} // namespace

class PacketTest : public ChannelTest
{
};

TEST(ChannelApiTest, CallsOutsideAStartedLibraryOrWithBadHandlesAreRefused)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", kTimeScale);
    HCHANNEL h = nullptr;
    // Must stay ahead of the Library below, as it checks the answer before any start.
    EXPECT_EQ(TunlCreateSpecial(&h, 0), TUNLERR_NotReady);
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    zqsrv::EnableDebugLog(nullptr, "/tmp/channel.debug.log", nullptr);
    TunlTerminate();
    EXPECT_NE(nuvtest::readFile(nuvtest::path("/tmp/channel.debug.log")).find("Negative init count!"),
              std::string::npos);
    zqsrv::ResetDebugLog();
    Library lib;
    EXPECT_EQ(TunlClose(nullptr), TUNLERR_InvalidParameter);
    // Neither null nor a handle that a create returned, so every call below has to recognise it as
    // foreign.
    alignas(8) unsigned char fake[512] = {};
    const auto bad = reinterpret_cast<HCHANNEL>(fake);
    uint8_t buf[16] = {};
    EXPECT_EQ(TunlClose(bad), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlPacketExchange(bad, buf, buf, sizeof(buf)), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlPing(bad), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlNeedsReset(bad), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlCreateSpecial(nullptr, 0), TUNLERR_InvalidParameter);

    TunlDisableSecurity();
    ASSERT_EQ(TunlCreate(&h), TUNLERR_Success);
    // A buffer of 7 bytes is one short of the smallest packet, 8 bytes.
    EXPECT_EQ(TunlPacketExchange(h, buf, buf, 7), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlPacketExchangeSpecifyTimeout(h, buf, buf, sizeof(buf), -1), TUNLERR_InvalidParameter);
    // Zero is refused for the process default but accepted for a single channel, where it means
    // falling back to that default.
    EXPECT_EQ(TunlSetDefaultRecvTimeout(0), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlSetRecvTimeout(h, -1), TUNLERR_InvalidParameter);
    EXPECT_EQ(TunlSetRecvTimeout(h, 0), TUNLERR_Success);
    int timeout = 0;
    EXPECT_EQ(TunlGetRecvTimeout(h, &timeout), TUNLERR_Success);
    EXPECT_EQ(timeout, 60000) << "0 means the process default";
    // No device files at all: the exchange finds no device.
    EXPECT_EQ(TunlPing(h), ENODEV);
    // No device was prepared, so the channel still asks for a reset.
    EXPECT_EQ(TunlNeedsReset(h), 1);
    EXPECT_EQ(TunlClose(h), TUNLERR_Success);
}

TEST(ChannelApiTest, AWrapperOfAForeignHandleNeitherClosesNorReplacesIt)
{
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", kTimeScale);
    Library lib;
    TunlDisableSecurity();
    HCHANNEL h = nullptr;
    ASSERT_EQ(TunlCreate(&h), TUNLERR_Success);
    {
        // Built from an existing handle, the wrapper does not own it. Close and Create both refuse
        // and keep the handle, and the destructor leaves it open for the caller to close.
        TUNL::Channel foreign(h);
        EXPECT_EQ(foreign.Close(), TUNLERR_NotSupported);
        EXPECT_EQ(foreign.handle(), h);
        EXPECT_EQ(foreign.Create(0), TUNLERR_NotSupported);
        EXPECT_EQ(foreign.handle(), h);
    }
    // A channel that never prepared a device answers 1, whereas a bad handle would give
    // InvalidParameter, as in the test above.
    EXPECT_EQ(TunlNeedsReset(h), 1) << "the handle is still alive after the wrapper is gone";
    EXPECT_EQ(TunlClose(h), TUNLERR_Success);

    TUNL::Channel own(TUNL_CHANNEL_DEFAULT);
    EXPECT_EQ(own.status(), 0u);
    EXPECT_TRUE(own.ownsHandle());
    EXPECT_EQ(own.Create(0), TUNLERR_Success) << "an owned handle is closed and made anew";
    EXPECT_EQ(own.Close(), TUNLERR_Success);
    EXPECT_EQ(own.handle(), nullptr);
}

// Each row: one scripted reply fault on GetFandrilInfo, the exchange's result.
TEST_F(PacketTest, RepliesAreCheckedForSequenceErrorsAndSize)
{
    // An exchange drops up to two stale replies and fails on the third. The oversize reply has 200
    // bytes for a buffer of 100; the short one claims 200 but delivers 150. The two access-denied
    // rows use the same code, but only the 12-byte reply has room for all four bytes of it after
    // an 8-byte header; the 10-byte one becomes a general failure. Row order matters for the last
    // two rows.
    struct Row
    {
        const char* name;
        const char* fault; // members of a channel-fault, or ""
        size_t responseLength;
        int expected;
    } rows[] = {
        {"plain", "", 24, TUNLERR_Success},
        {"runt", R"("fault":"runt")", 24, EPROTO},
        {"one stale reply", R"("fault":"sequence","replies":1)", 24, TUNLERR_Success},
        {"two stale replies", R"("fault":"sequence","replies":2)", 24, TUNLERR_Success},
        {"oversize", R"("fault":"oversize","size":200)", 100, TUNLERR_BufferTooSmall},
        {"short", R"("fault":"short","size":200,"bytes":150)", 256, EPROTO},
        {"access denied", R"("fault":"error","code":4294901764,"length":12)", 24, TUNLERR_AccessDenied},
        {"other error", R"("fault":"error","code":4294901761,"length":12)", 24, TUNLERR_CommandFailed},
        {"10-byte error", R"("fault":"error","code":4294901764,"length":10)", 24, TUNLERR_CommandFailed},
        // Its own reply is still queued after three stale ones; the next row drops it.
        {"three stale replies", R"("fault":"sequence","replies":3)", 24, EPROTO},
        {"after three stale replies", "", 24, TUNLERR_Success},
    };
    startSim();
    Library lib;
    ClearChannel ch;
    ASSERT_EQ(ch.status, 0);
    // Every row sends its own number, 0x1001 to 0x100B, so a leftover reply cannot pass for the
    // current one. The trace check below relies on this range when it looks for "Sent=10".
    uint16_t sequence = 0x1000;
    for (const Row& row : rows) {
        if (*row.fault != '\0') {
            // The row holds only some JSON members; the command number added here confines the
            // fault to GetFandrilInfo.
            fault(std::string(row.fault) + ",\"command\":292");
        }
        std::vector<uint8_t> request = packet(kFandril, 8);
        // The sequence number sits at byte 2 of the header; the size sits at byte 0, as the next
        // test uses it.
        tunlwire::put16(request.data(), 2, ++sequence);
        EXPECT_EQ(ch.exchange(request, row.responseLength), row.expected) << row.name;
        EXPECT_EQ(TunlNeedsReset(ch.handle), 0) << row.name << ": a bad reply does not break the channel";
    }
    // One device throughout.
    const Json::Value all = packets();
    std::set<int> devices;
    for (const auto& p : all) {
        devices.insert(p["device"].asInt());
    }
    EXPECT_EQ(devices.size(), 1u);
    const std::string trace = debugLog();
    for (const char* text : {"PacketExchange: Sequence number mismatch (Sent=10", "RecvPacket: Runt packet",
                             "PacketExchange: Buffer overflow", "PacketExchange: Incomplete packet"}) {
        EXPECT_NE(trace.find(text), std::string::npos) << text;
    }
}

TEST_F(PacketTest, RequestsOutsideTheSizeLimitsAreNotSent)
{
    startSim();
    Library lib;
    ClearChannel ch;
    for (size_t size : {size_t(7), size_t(4097)}) {
        // The buffer has 4097 bytes for both sizes, so it really holds what the size field claims.
        // The library takes the length from that field, as the exchange has no argument for it.
        std::vector<uint8_t> request = packet(kFandril, 4097);
        tunlwire::put16(request.data(), 0, static_cast<uint16_t>(size));
        EXPECT_EQ(ch.exchange(request, 24), TUNLERR_InvalidSize) << size;
    }
    EXPECT_EQ(packets().size(), 0u);
    // The limit itself is allowed: in the clear, all 4096 bytes belong to the caller.
    std::vector<uint8_t> largest = packet(kFandril, 4096);
    EXPECT_EQ(ch.exchange(largest, 24), TUNLERR_Success);
    EXPECT_EQ(packets()[0]["size"].asInt(), 4096);
}

TEST_F(PacketTest, ReceiveBudgetsRoundUpToWholeSeconds)
{
    // A budget of 1500 ms is rounded up to 2000 ms. A reply after 1800 ms therefore still counts,
    // while one after 4000 ms ends in EAGAIN once 2000 ms have passed.
    struct Row
    {
        const char* name;
        const char* fault;
        int timeoutMs;
        int expected;
        int64_t minMs; // program time the exchange takes
        int64_t maxMs;
    } rows[] = {
        {"late within the budget", R"("fault":"delay","delayMs":1800)", 1500, TUNLERR_Success, 1800, 4000},
        // Not the 6 s of one whole read wait.
        {"later than the budget", R"("fault":"delay","delayMs":4000)", 1500, EAGAIN, 2000, 5000},
        {"never", R"("fault":"drop")", 1500, EAGAIN, 2000, 5000},
    };
    // Upper bounds of program time want a slower clock: real jitter counts scale times.
    nuvtest::ScopedEnv slower("NUV_TIME_SCALE", "4");
    startSim();
    Library lib;
    ClearChannel ch;
    // The first exchange also prepares the device. Doing that here keeps it out of the times
    // measured below.
    std::vector<uint8_t> warmUp = packet(kFandril, 8);
    ASSERT_EQ(ch.exchange(warmUp, 24), 0);
    uint16_t sequence = 0x2000;
    for (const Row& row : rows) {
        fault(std::string(row.fault) + ",\"command\":292");
        std::vector<uint8_t> request = packet(kFandril, 8);
        tunlwire::put16(request.data(), 2, ++sequence);
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(ch.exchange(request, 24, row.timeoutMs), row.expected) << row.name;
        EXPECT_GE(watch.elapsedMs(), row.minMs) << row.name;
        EXPECT_LT(watch.elapsedMs(), row.maxMs) << row.name;
        // The latest reply is due 4000 ms after its request and the exchange gives up at about
        // 2000 ms, so 2500 ms more is enough for it to arrive.
        CClock::sleepMs(2500); // lets a late reply arrive and be drained by the next sequence check
    }
}

TEST_F(PacketTest, AWriteBusyElevenTimesMarksTheChannelForAReset)
{
    startSim();
    Library lib;
    ClearChannel ch;
    std::vector<uint8_t> request = packet(kFandril, 8);
    ASSERT_EQ(ch.exchange(request, 24), 0);
    // Drops the warm-up packet from the list, so that the count further down covers only the two
    // busy cases.
    packets();

    // A write is tried eleven times in all, so ten busy answers are survived and eleven are not.
    sim().deviceFault(-1, "busy", 10);
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_Success) << "the eleventh write goes through";
    sim().deviceFault(-1, "busy", 11);
    // Eleven attempts have ten pauses between them. With a time scale of 20, for example, a pause
    // of 50 ms is cut to 2 real ms, which counts as 40 ms of program time, so the lower bound
    // would be 400 ms and not 500.
    CStopwatch watch;
    watch.start();
    EXPECT_EQ(ch.exchange(request, 24), EBUSY);
    // Ten pauses of 50 ms, each cut to whole real milliseconds by the time scale.
    EXPECT_GE(watch.elapsedMs(), 10 * CClock::toRealMs(50) * std::atoi(kTimeScale));
    EXPECT_EQ(TunlNeedsReset(ch.handle), 1);
    EXPECT_EQ(packets().size(), 1u) << "only the first exchange's packet arrived";

    // The fault is used up by now, so this refusal comes from the mark on the channel and not from
    // the device. Only a reset takes the mark away.
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_BrokenPipe);
    EXPECT_EQ(packets().size(), 0u) << "a channel that needs a reset sends nothing";
    EXPECT_EQ(TunlReset(ch.handle), TUNLERR_Success);
    EXPECT_EQ(TunlNeedsReset(ch.handle), 0);
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_Success);
}

TEST_F(PacketTest, DeviceOpenFailuresGiveTheirStatuses)
{
    nuvtest::ScopedEnv slower("NUV_TIME_SCALE", "4");
    startSim(2);
    Library lib;
    {
        // Permission denied stops at once: no retries 2 s apart.
        sim().deviceFault(-1, "eacces", -1);
        ClearChannel ch;
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(TunlPing(ch.handle), TUNLERR_AccessDenied);
        EXPECT_LT(watch.elapsedMs(), 2000) << "no second attempt";
        // A count of -1 never runs out, so the fault has to be lifted before the next part.
        sim().deviceFault(-1, "none", -1);
    }
    // Every device held elsewhere: five attempts 2 s apart, then no free device.
    const int a = ::open(sim().deviceFile(0).c_str(), O_RDWR);
    const int b = ::open(sim().deviceFile(1).c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    {
        ClearChannel ch;
        CStopwatch watch;
        watch.start();
        EXPECT_EQ(TunlPing(ch.handle), ENOENT);
        // Five attempts have four gaps of 2 s, which makes 8 s. The upper bound leaves room for
        // jitter but not for two more gaps.
        EXPECT_GE(watch.elapsedMs(), 8000);
        EXPECT_LT(watch.elapsedMs(), 12000);
    }
    ::close(b);
    // Device 1 is free again while device 0 is still held, so the ping must land on device 1.
    ClearChannel ch;
    EXPECT_EQ(TunlPing(ch.handle), TUNLERR_Success);
    const Json::Value all = packets();
    // Exactly one packet: the pings that failed above never reached a device.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["command"].asInt(), 0x0FFF);
    EXPECT_EQ(all[0]["sequence"].asInt(), 0xFFEE);
    EXPECT_EQ(all[0]["size"].asInt(), 16);
    EXPECT_EQ(all[0]["device"].asInt(), 1);
    ::close(a);
}

TEST_F(PacketTest, ResetAndVerifyGivesUpAfterItsBudget)
{
    startSim(2);
    Library lib;
    ClearChannel ch;
    // Gives the channel a working device first, so that the calls below have something to reset.
    ASSERT_EQ(TunlPing(ch.handle), 0);
    sim().deviceFault(-1, "eacces", -1);
    CStopwatch watch;
    watch.start();
    EXPECT_EQ(TunlResetAndVerify(ch.handle, 0), TUNLERR_AccessDenied) << "access denied ends it at once";
    EXPECT_LT(watch.elapsedMs(), 2000);

    // Both devices held elsewhere: every reset fails to find a free one.
    sim().deviceFault(-1, "none", -1);
    const int a = ::open(sim().deviceFile(0).c_str(), O_RDWR);
    const int b = ::open(sim().deviceFile(1).c_str(), O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Started again, so that the 60 s are measured from here. A budget argument of 0 stands for
    // that default.
    watch.start();
    EXPECT_EQ(TunlResetAndVerify(ch.handle, 0), ETIMEDOUT);
    EXPECT_GE(watch.elapsedMs(), 60000);
    EXPECT_LT(watch.elapsedMs(), 100000);
    ::close(a);
    ::close(b);
    // Running out of budget is not final: once the devices are free, the same channel recovers.
    EXPECT_EQ(TunlResetAndVerify(ch.handle, 5), TUNLERR_Success);
}

namespace {

// What the preparation's callback saw and may do from inside it.
struct InitProbe
{
    // -1 means that the callback has not stored a status yet. The test sets result, and the
    // callback returns it to the library.
    int ping = -1;
    int reset = -1;
    int sessionKey = -1;
    int result = 0;
};

// Calls back into the library on the very channel being prepared, which would deadlock if the ping
// waited for the preparation's lock. Statuses are only recorded here and checked by the test
// afterwards.
int initCallback(HCHANNEL channel, void* context)
{
    auto* probe = static_cast<InitProbe*>(context);
    probe->ping = TunlPing(channel);
    probe->reset = TunlResetSpecial(channel, 1);
    uint8_t key[32];
    int length = sizeof(key);
    probe->sessionKey = TunlGetSessionKey(channel, key, &length);
    return probe->result;
}

} // namespace

TEST_F(PacketTest, TheInitCallbackRunsInsideThePreparation)
{
    startSim();
    Library lib;
    ClearChannel ch;
    InitProbe probe;
    // Set before the first exchange, because that exchange starts the preparation in which the
    // callback runs.
    ASSERT_EQ(TunlSetInitCallback(ch.handle, initCallback, &probe), 0);
    std::vector<uint8_t> request = packet(kFandril, 8);
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_Success);
    EXPECT_EQ(probe.ping, TUNLERR_Success) << "exchanges bypass the lock the preparation holds";
    // A reset from inside would start the preparation again from within itself, so it is refused.
    // The session key cannot be had yet either.
    EXPECT_EQ(probe.reset, TUNLERR_InvalidParameter);
    EXPECT_NE(debugLog().find("Reset invalid during init callback"), std::string::npos);
    EXPECT_EQ(probe.sessionKey, TUNLERR_NotReady);

    // A failing callback fails the preparation, which lets the device go.
    probe.result = ENOMEM;
    // An ordinary failure such as ENOMEM comes out as a broken pipe, while access denied is passed
    // on unchanged, as the next exchange shows.
    EXPECT_EQ(TunlResetSpecial(ch.handle, 1), TUNLERR_BrokenPipe);
    EXPECT_EQ(TunlNeedsReset(ch.handle), 1);
    probe.result = TUNLERR_AccessDenied;
    // No reset is needed first: the failed preparation left no device, so the exchange starts a
    // new preparation by itself. That differs from a channel marked after busy writes, which
    // refuses to send.
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_AccessDenied);
    // The probe is a local of this test, and without the callback the next preparation can
    // succeed.
    TunlSetInitCallback(ch.handle, nullptr, nullptr);
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_Success);
}

TEST_F(PacketTest, SendAndReceiveWorkOneDirectionAtATime)
{
    startSim();
    Library lib;
    ClearChannel ch;
    int timeout = 0;
    ASSERT_EQ(TunlGetDefaultRecvTimeout(&timeout), 0);
    EXPECT_EQ(timeout, 60000);
    std::vector<uint8_t> request = packet(kFandril, 8);
    ASSERT_EQ(TunlSend(ch.handle, request.data()), TUNLERR_Success);
    uint8_t reply[24] = {};
    // TunlSend returned without waiting for the answer, so the reply is fetched here with a time
    // limit of its own.
    EXPECT_EQ(TunlRecvSpecifyTimeout(ch.handle, reply, sizeof(reply), 2000), TUNLERR_Success);
    EXPECT_EQ(tunlwire::sequence(reply), 0x1234);
    EXPECT_EQ(TunlRecv(ch.handle, reply, 7), TUNLERR_InvalidParameter);

    // With automatic reset, a device marked for a reset is prepared again within the exchange.
    int autoReset = -1;
    // Set to -1 above, so that reading back 1 proves the getter wrote it.
    ASSERT_EQ(TunlSetAutoReset(ch.handle, 1), 0);
    ASSERT_EQ(TunlGetAutoReset(ch.handle, &autoReset), 0);
    EXPECT_EQ(autoReset, 1);
    // The same eleven busy answers gave EBUSY without automatic reset; here the exchange resets
    // the channel and sends again.
    sim().deviceFault(-1, "busy", 11);
    EXPECT_EQ(ch.exchange(request, 24), TUNLERR_Success);
    EXPECT_EQ(TunlNeedsReset(ch.handle), 0);
}
