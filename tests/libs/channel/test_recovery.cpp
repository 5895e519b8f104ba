/*
 * Kills the simulated controller while a request is waiting for its reply and checks what the host
 * does next. A raw exchange only marks the channel and leaves the reset to its caller, while a
 * QMEX command resets, verifies with a ping and retries by itself. killDuring sets up the crash
 * and returns a future, so a test can restart the controller before it collects the result.
 */
#include "channelfixture.h"

#include "cclock.h"
#include "qmexcommand.h"
#include "tunl.h"

#include <future>
#include <thread>

using namespace channeltest;

// The controller dies while the host waits for a reply.
class RecoveryTest : public ChannelTest
{
protected:
    // Starts a command on its own thread, waits until the controller has its request, then kills it.
    template <class F> std::future<typename std::result_of<F()>::type> killDuring(F call)
    {
        // With its reply dropped, the request cannot finish before the kill.
        fault(R"("fault":"drop","command":292)");
        auto pending = std::async(std::launch::async, call);
        // Looks up to 500 times with pauses of 10 ms, so about 5 s; after that the kill goes ahead
        // anyway.
        for (int i = 0; i < 500 && packetsOf(packets(), 0x0124).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        killSim();
        return pending;
    }
};

TEST_F(RecoveryTest, AnExchangeCutOffByACrashMarksTheChannelForAReset)
{
    startSim();
    Library lib;
    TunlDisableSecurity();
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    QMEX::CMD::GetFandrilInfo first(&channel);
    // Brings the channel up first, so that the crash hits a working connection.
    ASSERT_TRUE(first.Execute());
    auto status = killDuring([&] {
        std::vector<uint8_t> request = packet(0x0124, 8);
        uint8_t reply[24];
        return TunlPacketExchangeSpecifyTimeout(channel.handle(), request.data(), reply, sizeof(reply), 60000);
    });
    EXPECT_EQ(status.get(), TUNLERR_BrokenPipe) << "the device's I/O error";
    EXPECT_EQ(TunlNeedsReset(channel.handle()), 1);
    EXPECT_EQ(TunlPing(channel.handle()), TUNLERR_BrokenPipe) << "nothing more until a reset";

    CStopwatch watch;
    watch.start();
    // Nobody restarts the controller here, so the whole default budget of 60 s is spent.
    EXPECT_EQ(TunlResetAndVerify(channel.handle(), 0), ETIMEDOUT);
    EXPECT_GE(watch.elapsedMs(), 60000);
    EXPECT_LT(watch.elapsedMs(), 120000);
}

TEST_F(RecoveryTest, ACommandRetriesOnceTheRestartedControllerAnswersAPing)
{
    const std::string state = startSim().stateDir();
    Library lib;
    ASSERT_EQ(TunlIsSecuritySupported(), 1);
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    QMEX::CMD::GetFandrilInfo first(&channel);
    ASSERT_TRUE(first.Execute());

    QMEX::CMD::GetFandrilInfo second(&channel);
    auto done = killDuring([&] { return second.Execute(); });
    // Back after a while, on the same state: the host's resets find it and negotiate afresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Must happen before done.get(), which blocks until the command ends, and the command can only
    // succeed once the controller is back.
    startSim(2, {}, state);
    EXPECT_TRUE(done.get());
    EXPECT_EQ(second.transactionStatus(), 0u);
    EXPECT_EQ(channel.status(), 0u);
    const Json::Value after = packets();
    // The old session key died with the controller, so the retry takes a new agreement, one ping
    // and one secured command.
    EXPECT_EQ(packetsOf(after, 0x0141).size(), 1u) << "a new session key";
    EXPECT_EQ(packetsOf(after, 0x0FFF).size(), 1u) << "verified with a ping";
    const auto retried = packetsOf(after, 0x0124);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_TRUE(retried[0]["secured"].asBool());
}

TEST_F(RecoveryTest, ACommandGivesUpWhenTheControllerStaysAway)
{
    startSim();
    Library lib;
    TunlDisableSecurity();
    TUNL::Channel channel(TUNL_CHANNEL_DEFAULT);
    QMEX::CMD::GetFandrilInfo command(&channel);
    auto done = killDuring([&] { return command.Execute(); });
    EXPECT_FALSE(done.get());
    EXPECT_EQ(command.transactionStatus(), uint32_t(TUNLERR_BrokenPipe)) << "the exchange's own failure";
    EXPECT_EQ(channel.status(), uint32_t(ETIMEDOUT)) << "the reset-and-verify's";
}
