/*
 * Checks how the simulator's HTTPS server behaves below the level of resources: which TLS versions
 * it speaks, how it answers malformed requests, when it closes idle connections and what it sets
 * up at start. TlsClient sends raw bytes over a connection of its own, so a case can break the
 * protocol in ways a normal client would not. Tests on the SimTest fixture use its running
 * simulator, while the idle and start-up cases launch their own with other options. sim.control
 * supplies counters and takes commands that must be refused.
 */
#include "simfixture.h"

#include "nuvtest.h"

#include <sys/stat.h>

#include <chrono>

using simtest::Reply;
using simtest::TlsClient;

using TransportTest = SimTest;

TEST_F(TransportTest, OnlyTls12And13AreSpoken)
{
    struct Row
    {
        // The lowest and highest version the client offers; equal values pin the handshake to one
        // version.
        int minVersion;
        int maxVersion;
        bool connects;
        const char* protocol;
    } rows[] = {
        {TLS1_2_VERSION, TLS1_2_VERSION, true, "TLSv1.2"},
        {TLS1_3_VERSION, TLS1_3_VERSION, true, "TLSv1.3"},
        {TLS1_VERSION, TLS1_1_VERSION, false, ""},
    };
    const auto accepted = [this] {
        return simtest::parse(sim.control(R"({"cmd":"connections"})"))["accepted"].asUInt64();
    };
    // A baseline, because connections may have been counted before this test's own; only the
    // difference is compared.
    const uint64_t before = accepted();
    for (const auto& row : rows) {
        TlsClient c(sim.port(), sim.caFile(), row.minVersion, row.maxVersion);
        std::string error;
        EXPECT_EQ(c.connect(&error), row.connects) << row.protocol << " " << error;
        if (row.connects) {
            EXPECT_EQ(c.protocol(), row.protocol);
            // Once the reply is in, the server has counted the connection.
            EXPECT_EQ(c.request("GET", "/redfish/v1").status, 200) << row.protocol;
            // A second request on the same connection, which must not raise the count again.
            EXPECT_EQ(c.request("GET", "/redfish/v1").status, 200) << row.protocol;
        }
    }
    // Four requests went over two connections, and the handshake limited to TLS 1.0 and 1.1
    // failed, so the count grows by 2.
    EXPECT_EQ(accepted(), before + 2) << "the completed handshakes, each once";
}

TEST_F(TransportTest, MalformedRequestsAreRefusedAndTheConnectionClosed)
{
    struct Row
    {
        const char* name;
        // Sent exactly as written, line ends included. A std::string, since one row is built with
        // 70000 filler characters.
        std::string bytes;
        int status;
    } rows[] = {
        {"no version", "GET /redfish/v1\r\n\r\n", 400},
        {"unknown version", "GET /redfish/v1 HTTP/2.0\r\n\r\n", 400},
        {"header without colon", "GET /redfish/v1 HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
        {"header too large", "GET /redfish/v1 HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431},
        {"bad length", "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n", 400},
        {"body too large", "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nContent-Length: 999999999999\r\n\r\n", 413},
        {"unknown transfer coding", "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"chunk too large",
         "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n", 413},
        // What a lenient server would take and a strict controller refuses.
        {"no Host", "GET /redfish/v1 HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /redfish/v1 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"bare line feeds", "GET /redfish/v1 HTTP/1.1\nHost: h\n\n", 400},
        {"bare CR inside a header", "GET /redfish/v1 HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},
        {"blank before the colon", "GET /redfish/v1 HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"chunk size with 0x",
         "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0x2\r\n{}\r\n0\r\n\r\n", 400},
        {"chunk size with junk",
         "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2zz\r\n{}\r\n0\r\n\r\n", 400},
        {"chunk without its CRLF",
         "PUT /redfish/v1/A HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\n0\r\n\r\n", 400},
    };
    for (const auto& row : rows) {
        // Each row needs a new connection, as the server closes the one on which it refused a
        // request.
        TlsClient c(sim.port(), sim.caFile());
        ASSERT_TRUE(c.connect()) << row.name;
        ASSERT_TRUE(c.send(row.bytes)) << row.name;
        const Reply r = c.receive();
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.header("Connection"), "close") << row.name;
        EXPECT_TRUE(c.closedByPeer()) << row.name;
    }
    // Paths that would leave the tree never reach it; a chunked request body is read whole.
    const std::string token = login();
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    // The path is refused with 400, yet the next request goes out on the same client without a new
    // connect().
    EXPECT_EQ(c.request("GET", "/redfish/v1/../../etc/passwd", std::string(), {"X-Auth-Token: " + token}).status, 400);
    // Two chunks of 5 and 3 bytes, {"A": and 42}, join to {"A":42}. The extension ;ext=1 behind
    // the second size must not spoil it, and the chunk of size 0 ends the body.
    ASSERT_TRUE(c.send("PUT /redfish/v1/Chunked HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token +
                       "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                       "chunked\r\n\r\n5\r\n{\"A\":\r\n3;ext=1\r\n42}\r\n0\r\n\r\n"));
    EXPECT_EQ(c.receive().status, 201);
    EXPECT_NE(sim.resource("/redfish/v1/Chunked").find(R"("A":42)"), std::string::npos);
}

// The 30 s idle close is program time: sped up, a kept-alive connection goes in 300 ms.
// With --idle-close-ms 0 it stays, for the cases that count connections.
TEST(TransportIdle, IdleKeptAliveConnectionsCloseInProgramTime)
{
    // Set before the simulators start and in force for both: 30 s divided by 100 gives 300 ms.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100");
    {
        nuvtest::OmbrixSim sim;
        TlsClient c(sim.port(), sim.caFile());
        ASSERT_TRUE(c.connect());
        EXPECT_EQ(c.request("GET", "/redfish/v1").status, 200);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.closedByPeer(5000));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        // The bounds leave room around 300 ms: a close before 200 would come too early, and 3000
        // is still far from the unscaled 30 s.
        EXPECT_GE(ms, 200);
        EXPECT_LT(ms, 3000);
    }
    nuvtest::OmbrixSim::Options options;
    options.args = {"--idle-close-ms", "0"};
    nuvtest::OmbrixSim sim(options);
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.request("GET", "/redfish/v1").status, 200);
    // With the default the close would have come at 300 ms, so 1500 ms of quiet is long enough to
    // tell. The request below shows that the connection still works.
    EXPECT_FALSE(c.closedByPeer(1500)) << "five times the default";
    EXPECT_EQ(c.request("GET", "/redfish/v1").status, 200);
}

TEST_F(TransportTest, StartsQuicklyIntoAPrivateStateDirectory)
{
    const auto t0 = std::chrono::steady_clock::now();
    nuvtest::OmbrixSim::Options o;
    o.stateDir = nuvtest::root() + "/second";
    nuvtest::OmbrixSim second(o);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 1000);
    EXPECT_NE(second.port(), sim.port());
    // Each start makes its own CA: a client that trusts the other one refuses the server.
    TlsClient stranger(sim.port(), second.caFile());
    EXPECT_FALSE(stranger.connect());

    struct Row
    {
        // Appended to the state directory's path, so the empty name stands for the directory
        // itself.
        const char* file;
        mode_t mode;
    } rows[] = {{"", 0700},
                {"/ctl.sock", 0600},
                {"/ca.key", 0600},
                {"/server.key", 0600},
                {"/accounts.json", 0600},
                {"/requests.log", 0600},
                {"/ca.pem", 0644}};
    for (const auto& row : rows) {
        struct stat st
        {
        };
        ASSERT_EQ(::stat((o.stateDir + row.file).c_str(), &st), 0) << row.file;
        // The mask drops the file type bits that st_mode also carries, so the directory and the
        // socket compare like plain files.
        EXPECT_EQ(st.st_mode & 0777, row.mode) << row.file;
    }
    second.installCaFile();
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/etc/ombrix-ca.pem")), nuvtest::readFile(second.caFile()));

    // Control requests that cannot be carried out are answered, never fatal.
    second.seed("/redfish/v1/A", "{}");
    // The rows run in order against one simulator. /redfish/v1/A is seeded above and must last
    // until the delete, which comes last and so also shows that the refusals before it left the
    // simulator answering.
    struct Command
    {
        const char* request;
        bool ok;
    } commands[] = {
        {R"({"cmd":"ping"})", true},
        {R"({"cmd":"list","prefix":"/redfish/v1/A"})", true},
        {R"({"cmd":"get","uri":"/redfish/v1/Missing"})", false},
        {R"({"cmd":"patch","uri":"/redfish/v1/Missing","body":{}})", false},
        {R"({"cmd":"put","uri":"/a/../b","body":{}})", false},
        {R"({"cmd":"put","uri":"/redfish/v1/A","body":[1]})", false},
        {R"({"cmd":"remove-fault","id":99})", false},
        {R"({"cmd":"remove-account","user":"nobody"})", false},
        {R"({"cmd":"device-fault","device":0,"fault":"melt"})", false},
        {R"({"cmd":"log","since":"x"})", false},
        {R"({"cmd":"explode"})", false},
        {"not json", false},
        {R"({"cmd":"delete","uri":"/redfish/v1/A"})", true},
    };
    for (const auto& c : commands) {
        if (c.ok) {
            EXPECT_NO_THROW(second.control(c.request)) << c.request;
        } else {
            EXPECT_THROW(second.control(c.request), std::runtime_error) << c.request;
        }
    }
}
