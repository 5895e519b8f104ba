/*
 * Checks how the VNIC library finds its service: first the SMBIOS record, then the default address
 * on port 443, then the environment overrides. Each case writes an SMBIOS file, opens listening or
 * refusing loopback sockets and calls ReadyToUse, then compares the address and port that were
 * kept. Accept counters show which sources were contacted. The retry pauses are measured in
 * program time, which runs kTimeScale times faster than real time.
 */
#include "cclock.h"
#include "smbiosfile.h"
#include "tcplistener.h"
#include "vnictest.h"

#include <sys/wait.h>
#include <unistd.h>

using nuvtest::addressBytes;
using nuvtest::redfishOverIp;
using nuvtest::SmbiosFile;
using nuvtest::TcpListener;

namespace {

// Bound but not listening: every connect is refused.
struct RefusedPort
{
    // Holding the bound socket also keeps the port number from being given to a listener
    // elsewhere.
    TcpListener socket{"127.0.0.1", 0, false};
    int port() const { return socket.port(); }
};

} // namespace

using VnicDiscovery = VnicTest;

TEST_F(VnicDiscovery, TheFirstSourceThatConnectsIsKept)
{
    TcpListener smbios;
    TcpListener fallback(defaultAddress, 443);
    TcpListener env;
    ASSERT_TRUE(fallback.ok()) << "port 443 on " << defaultAddress << ": " << fallback.error();
    RefusedPort refused;
    // The overrides are valid in every row, so only the order of the sources keeps them unused in
    // the first three.
    nuvtest::ScopedEnv ip(VNIC::kEnvServiceIp, "127.0.0.1");
    nuvtest::ScopedEnv port(VNIC::kEnvServicePort, std::to_string(env.port()).c_str());

    struct Row
    {
        const char* name;
        int smbiosPort; // 0: no record
        bool defaultAnswers;
        std::string address;
        int port;
    } rows[] = {
        {"the record answers", smbios.port(), true, "127.0.0.1", smbios.port()},
        {"the record is refused", refused.port(), true, defaultAddress, 443},
        {"no record", 0, true, defaultAddress, 443},
        {"record and default refused", refused.port(), false, "127.0.0.1", env.port()},
    };
    for (const Row& row : rows) {
        // Forgets the address kept by the row before, which would otherwise decide this one.
        VNIC::ResetState();
        SmbiosFile file;
        if (row.smbiosPort != 0) {
            file.addVnic("127.0.0.1", row.smbiosPort);
        }
        // Written even without a record, so the "no record" row has a file of its own.
        file.write();
        VNIC::SetDefaultServiceAddress(row.defaultAnswers ? defaultAddress.c_str() : "127.0.0.1");
        // The counter runs on over the rows, so only its change says something about this one.
        const int envBefore = env.accepted();
        ASSERT_EQ(VNIC::ReadyToUse(), 0) << row.name;
        EXPECT_EQ(VNIC::GetIPAddress().ToStdString(), row.address) << row.name;
        EXPECT_EQ(VNIC::GetServicePort(), row.port) << row.name;
        if (row.port != env.port()) {
            EXPECT_EQ(env.settledAccepted(), envBefore) << row.name << ": the overrides are the last resort";
        }
    }
    EXPECT_GT(smbios.accepted(), 0);
    EXPECT_GT(fallback.accepted(), 0);
}

TEST_F(VnicDiscovery, NoSourceConnectsAndTheAddressIsForgotten)
{
    TcpListener smbios;
    SmbiosFile().addVnic("127.0.0.1", smbios.port()).write();
    ASSERT_EQ(VNIC::ReadyToUse(), 0);

    // Then every source is refused: the record's port, the default address, the overrides.
    RefusedPort refused;
    VNIC::ResetState();
    SmbiosFile().addVnic("127.0.0.1", refused.port()).write();
    nuvtest::ScopedEnv ip(VNIC::kEnvServiceIp, "127.0.0.1");
    nuvtest::ScopedEnv port(VNIC::kEnvServicePort, std::to_string(refused.port()).c_str());
    CStopwatch program;
    program.start();
    EXPECT_EQ(VNIC::ReadyToUse(), -50);
    // Three sources, each with three attempts and two 10-second pauses.
    EXPECT_GE(program.elapsedMs(), 3 * 20000);
    EXPECT_TRUE(VNIC::GetIPAddress().IsEmpty());
    // The port falls back to 443 too; the refused port of the last source is not kept.
    EXPECT_EQ(VNIC::GetServicePort(), 443);
}

TEST_F(VnicDiscovery, AnIPv6OnlyRecordFallsBackToTheDefaultAddress)
{
    TcpListener fallback(defaultAddress, 443);
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    SmbiosFile().addHostInterface({redfishOverIp(2, addressBytes("::1"), 443)}).write();
    EXPECT_EQ(VNIC::ReadyToUse(), 0);
    EXPECT_EQ(VNIC::GetIPAddress().ToStdString(), defaultAddress);
    // The connection came from the default address, yet configuring the network stack still
    // depends on the record.
    EXPECT_EQ(VNIC::ConfigureOSNetworkStack(), -33) << "no usable record";
}

TEST_F(VnicDiscovery, APortThatListensOnTheSecondAttemptAfterOnePause)
{
    // Bound early so that its number can go into the record while connects are still refused.
    TcpListener late("127.0.0.1", 0, false);
    // The first attempt is refused at once; the pause is 10000 / kTimeScale real ms.
    late.startListeningAfter(10000 / kTimeScale / 2);
    SmbiosFile().addVnic("127.0.0.1", late.port()).write();
    CStopwatch program;
    program.start();
    EXPECT_EQ(VNIC::ReadyToUse(), 0);
    // Listening starts halfway through the first pause, about 5000 ms in program time, so the
    // second attempt at 10000 ms succeeds and the second pause never begins.
    EXPECT_GE(program.elapsedMs(), 10000);
    EXPECT_LT(program.elapsedMs(), 20000) << "one pause, not two";
    EXPECT_EQ(late.settledAccepted(), 1);
    EXPECT_EQ(VNIC::GetServicePort(), late.port());
    EXPECT_EQ(VNIC::ConfigureOSNetworkStack(), -4);
}

TEST_F(VnicDiscovery, ANonRootUserIsRefusedWithoutAConnection)
{
    ASSERT_EQ(::geteuid(), 0u) << "the check is run from root into a child of another user";
    TcpListener smbios;
    SmbiosFile().addVnic("127.0.0.1", smbios.port()).write();
    // The user is changed in a child so that the test program itself remains root for the cases
    // that follow.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A failed expectation in the child would not reach the parent's results, so the exit code
        // names the failed step: 10 the user change, 11 the return value, 12 the address or port.
        int code = 0;
        if (::seteuid(65534) != 0) {
            code = 10;
        } else if (VNIC::ReadyToUse() != -60) {
            code = 11;
        } else if (!VNIC::GetIPAddress().IsEmpty() || VNIC::GetServicePort() != 443) {
            code = 12;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The listener belongs to the parent, which would see a connection made by the child.
    EXPECT_EQ(smbios.settledAccepted(), 0);
}
