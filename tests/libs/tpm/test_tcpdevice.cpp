/*
 * Checks the simulator client against a fake simulator made of two scripted servers. Connecting
 * sends a hello on the command port and reads three words back. After that, framed commands travel
 * on the same port, while power and presence signals go to the port one above and are each
 * answered by an end tag. The fake records what arrives on both ports, and the cases compare those
 * bytes with the expected words.
 */
#include "nuvtest.h"
#include "tpm/tpmtcpdevice.h"
#include "tpmtest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using tpmtest::be32;
using tpmtest::readExactly;
using tpmtest::writeAll;

namespace {

// A simulator's two sockets on neighbouring loopback ports: the command port
// answers the handshake with the scripted words, the platform port records signals.
struct FakeSimulator
{
    // The three words are the server version, the TPM property word that ConnectionBits() returns,
    // and an end tag that must be 0.
    std::string handshakeReply = be32(1) + be32(0xABC) + be32(0);
    std::string platformEndTag = be32(0);
    // Guards the two byte strings, which the server handlers append to while the test reads them.
    std::mutex mutex;
    std::string commandBytes;
    std::string platformBytes;
    // The servers are declared last and so destroyed first, before the strings and the mutex their
    // handlers use.
    std::unique_ptr<tpmtest::ScriptedServer> command;
    std::unique_ptr<tpmtest::ScriptedServer> platform;

    FakeSimulator()
    {
        // The device is given one port and expects the platform port right above it. The system
        // picks the first, so its neighbour may be in use and the pair is then drawn again, at
        // most 20 times.
        for (int attempt = 0; attempt < 20 && !platform; ++attempt) {
            command = std::make_unique<tpmtest::ScriptedServer>(0, [this](int fd) { serveCommands(fd); });
            try {
                platform = std::make_unique<tpmtest::ScriptedServer>(command->port() + 1,
                                                                     [this](int fd) { servePlatform(fd); });
            } catch (const std::exception&) {
                command.reset(); // the neighbouring port is taken; try another pair
            }
        }
        if (!platform) {
            throw std::runtime_error("no pair of free ports");
        }
    }

    void serveCommands(int fd)
    {
        const std::string hello = readExactly(fd, 8);
        // Recorded before the reply is written, so the bytes are complete by the time the client's
        // connect returns.
        record(commandBytes, hello);
        writeAll(fd, handshakeReply);
        for (;;) {
            const std::string header = readExactly(fd, 9);
            // The length follows a 4-byte word and a locality byte. The casts keep a byte of 0x80
            // or more from being sign-extended, which would spoil the sum.
            const uint32_t length = (uint8_t(header[5]) << 24) | (uint8_t(header[6]) << 16) |
                                    (uint8_t(header[7]) << 8) | uint8_t(header[8]);
            record(commandBytes, header + readExactly(fd, length));
            // Every command gets the same bare success header of 10 bytes between its length and a
            // closing 0. The explicit 10 is needed because the literal contains zero bytes.
            writeAll(fd, be32(10) + std::string("\x80\x01\x00\x00\x00\x0a\x00\x00\x00\x00", 10) + be32(0));
        }
    }

    void servePlatform(int fd)
    {
        for (;;) {
            record(platformBytes, readExactly(fd, 4));
            writeAll(fd, platformEndTag);
        }
    }

    void record(std::string& into, const std::string& bytes)
    {
        std::lock_guard<std::mutex> lock(mutex);
        into += bytes;
    }

    // Takes a reference so that the copy is made under the lock, not before it.
    std::string recorded(const std::string& of)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return of;
    }
};

} // namespace

TEST(TpmTcpDevice, HandshakeSignalsAndCommandsFollowTheSimulatorProtocol)
{
    FakeSimulator sim;
    // Port 1 is never contacted: SetTarget puts the real port in its place before connecting.
    TpmCpp::TpmTcpDevice device("127.0.0.1", 1);
    ASSERT_TRUE(device.SetTarget("localhost", sim.command->port(), true));
    EXPECT_EQ(device.ConnectionBits(), 0xABCu) << "the TPM property word";
    EXPECT_EQ(sim.recorded(sim.commandBytes), be32(15) + be32(1));

    device.PowerCtl(true);
    device.PowerCtl(false);
    device.AssertPhysicalPresence(true);
    device.AssertPhysicalPresence(false);
    // Four calls give six words, as each power call sends two and each presence call one.
    EXPECT_EQ(sim.recorded(sim.platformBytes), be32(1) + be32(11) + be32(2) + be32(12) + be32(3) + be32(4));

    device.SetLocality(3);
    device.DispatchCommand(tpmtest::getRandomCommand(4));
    // Waits at most 200 times 5 ms, about a second, for the answer.
    for (int i = 0; i < 200 && !device.IsResponseReady(); ++i) {
        ::usleep(5000);
    }
    EXPECT_TRUE(device.IsResponseReady());
    EXPECT_EQ(device.GetResponse().size(), 10u);
    // Skips the 8 bytes of the hello. The frame then reads as word 8, locality 3 and length 0x0C,
    // the 12 bytes of the command.
    const std::string sent = sim.recorded(sim.commandBytes).substr(8);
    EXPECT_EQ(tpmtest::hex(TpmCpp::ByteVec(sent.begin(), sent.begin() + 9)), "00000008030000000C");
    EXPECT_FALSE(device.IsResponseReady());

    EXPECT_TRUE(device.SetTarget("127.0.0.1", sim.command->port()));
    // A new target drops the locality 3 set above.
    EXPECT_EQ(device.Locality(), 0);
    device.Close();
    EXPECT_EQ(device.ConnectionBits(), 0u);
}

TEST(TpmTcpDevice, HandshakeAndEndTagFailuresThrow)
{
    struct Row
    {
        const char* what;
        std::string handshake;
        std::string endTag;
        const char* error;
    } rows[] = {
        {"server version", be32(2), be32(0), "Incompatible TPM/proxy"},
        {"handshake end tag", be32(1) + be32(0) + be32(1), be32(0), "Operation failed"},
        {"signal end tag", be32(1) + be32(0) + be32(0), be32(7), "Bad end tag  for operation "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeSimulator sim;
        sim.handshakeReply = row.handshake;
        sim.platformEndTag = row.endTag;
        TpmCpp::TpmTcpDevice device("127.0.0.1", sim.command->port());
        // Connect and PowerCtl share the block because the first two rows already fail in the
        // handshake, while the third gets through it and fails at the signal.
        try {
            device.Connect();
            device.PowerCtl(true);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.error);
        }
    }
}

TEST(TpmTcpDevice, NoSimulatorMeansNoConnection)
{
    const int taken = tpmtest::ScriptedServer::listenOn(0);
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(taken);
    // The freed port serves as the platform port. Should something listen on the port below it,
    // the platform connection is still refused, so one refusal is logged in either case.
    TpmCpp::TpmTcpDevice device("127.0.0.1", ntohs(a.sin_port) - 1);
    EXPECT_FALSE(device.Connect());
    EXPECT_EQ(tpmtest::countLines("SockConnect - ERROR: Error connecting: Connection refused"), 1);
}
