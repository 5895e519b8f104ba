/*
 * Injects faults into the simulator and checks what a client sees of them on the wire, in the
 * stored resource and in the request log. SetUp seeds one chassis, logs in and keeps a reply
 * without faults in normal, which later replies are measured against. A test then describes a
 * fault as JSON, sends requests over a TlsClient or curl, and looks at status, framing and
 * connection. Faults stay in force until their count is used up or they are cleared, so tests with
 * several cases clear them or give a count of 1.
 */
#include "simfixture.h"

#include "nuvtest.h"

#include <algorithm>
#include <chrono>
#include <functional>

using simtest::Reply;
using simtest::TlsClient;

class FaultTest : public SimTest
{
protected:
    void SetUp() override
    {
        sim.seed(kUri, R"({"Id":"1","Name":"Chassis one","Description":"long enough to be cut in two halves"})");
        token = login();
        TlsClient c(sim.port(), sim.caFile());
        // A failed ASSERT here also keeps the test body from running, so the tests can rely on the
        // token and on normal.
        ASSERT_TRUE(c.connect());
        normal = c.request("GET", kUri, std::string(), {"X-Auth-Token: " + token});
        ASSERT_EQ(normal.status, 200);
    }

    // Sends on the caller's connection, so a test decides whether requests share one, which
    // matters for keep-alive and for faults that close it.
    Reply get(TlsClient& c, const char* method = "GET", const std::string& uri = kUri)
    {
        return c.request(method, uri, std::string(), {"X-Auth-Token: " + token});
    }

    static constexpr const char* kUri = "/redfish/v1/Chassis/1";
    std::string token;
    Reply normal;
};

TEST_F(FaultTest, EachInjectedFaultShowsOnTheWire)
{
    // check gets the reply, the connection it came on, still usable if the fault left it open, and
    // the milliseconds from sending to the end of the reply. An empty fault means that none is
    // injected.
    struct Row
    {
        const char* name;
        std::string fault;
        std::function<void(const Reply&, TlsClient&, long long ms)> check;
    } rows[] = {
        {"status with the error body", R"({"status":503})",
         [](const Reply& r, TlsClient&, long long) {
             EXPECT_EQ(r.status, 503);
             EXPECT_TRUE(r.complete);
             // The fault names a status and nothing else, and the simulator picks the message that
             // fits it.
             EXPECT_EQ(r.json()["error"]["@Message.ExtendedInfo"][0]["MessageId"].asString(),
                       "Base.1.8.ServiceTemporarilyUnavailable");
         }},
        {"status with own headers and body",
         R"({"status":308,"headers":{"Location":"https://127.0.0.1/redfish/v1/Chassis/2"},"body":"moved"})",
         [](const Reply& r, TlsClient&, long long) {
             EXPECT_EQ(r.status, 308);
             EXPECT_EQ(r.header("Location"), "https://127.0.0.1/redfish/v1/Chassis/2");
             EXPECT_EQ(r.body, "moved");
         }},
        {"delay", R"({"delayMs":400})",
         [this](const Reply& r, TlsClient&, long long ms) {
             EXPECT_GE(ms, 400);
             EXPECT_EQ(r.body, normal.body);
         }},
        {"close without reply", R"({"action":"close"})",
         [](const Reply& r, TlsClient&, long long) {
             EXPECT_FALSE(r.gotStatus);
             // Not a single byte of HTTP arrived, not even a status line.
             EXPECT_TRUE(r.raw.empty()) << r.raw;
         }},
        {"reset mid-body", R"({"action":"reset"})",
         [this](const Reply& r, TlsClient& c, long long) {
             EXPECT_EQ(r.status, 200);
             EXPECT_FALSE(r.complete);
             // The headers promise the whole body but a shorter, non-empty beginning of it
             // arrives. That is how a client can tell the cut from a complete reply.
             EXPECT_EQ(r.header("Content-Length"), std::to_string(normal.body.size()));
             EXPECT_FALSE(r.body.empty());
             EXPECT_LT(r.body.size(), normal.body.size());
             EXPECT_EQ(r.body, normal.body.substr(0, r.body.size()));
             EXPECT_TRUE(c.closedByPeer());
         }},
        {"chunked body", R"({"encoding":"chunked","chunkSize":16})",
         [this](const Reply& r, TlsClient& c, long long) {
             EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
             EXPECT_TRUE(r.header("Content-Length").empty());
             EXPECT_TRUE(r.complete);
             EXPECT_EQ(r.body, normal.body);
             // Chunk sizes are hexadecimal, so 16 bytes are announced as 10. The reply ends with
             // the empty chunk, the five characters 0, CR, LF, CR, LF.
             EXPECT_NE(r.raw.find("\r\n10\r\n"), std::string::npos);
             EXPECT_EQ(r.raw.substr(r.raw.size() - 5), "0\r\n\r\n");
             // The last chunk marks the end of the body, so the connection need not close: nothing
             // happens to it within 200 ms.
             EXPECT_FALSE(c.closedByPeer(200));
         }},
        {"counted body", R"({"encoding":"counted"})",
         [this](const Reply& r, TlsClient&, long long) {
             EXPECT_EQ(r.header("Content-Length"), std::to_string(normal.body.size()));
             EXPECT_EQ(r.body, normal.body);
         }},
        {"no keep-alive", R"({"keepAlive":false})",
         [](const Reply& r, TlsClient& c, long long) {
             EXPECT_EQ(r.status, 200);
             EXPECT_EQ(r.header("Connection"), "close");
             // The header alone is not enough, the simulator must really close.
             EXPECT_TRUE(c.closedByPeer());
         }},
        {"no fault", "",
         [this](const Reply& r, TlsClient& c, long long) {
             EXPECT_EQ(r.header("Connection"), "Keep-Alive");
             EXPECT_EQ(get(c).status, 200); // the same connection serves the next request
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        sim.clearFaults();
        if (!row.fault.empty()) {
            // Adds the address by replacing the closing brace: {"status":503} becomes
            // {"status":503,"uri":"/redfish/v1/Chassis/1"}. An empty description has no brace to
            // replace, hence the check above.
            const std::string desc = row.fault.substr(0, row.fault.size() - 1) + ",\"uri\":\"" + kUri + "\"}";
            sim.injectFault(desc);
        }
        // A new connection for each row, as several faults end theirs. The clock starts after
        // connect(), so the TLS handshake does not count as delay.
        TlsClient c(sim.port(), sim.caFile());
        ASSERT_TRUE(c.connect());
        const auto t0 = std::chrono::steady_clock::now();
        const Reply r = get(c);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        row.check(r, c, ms);
    }
}

TEST_F(FaultTest, FaultsMatchByCountMethodAndPrefix)
{
    // The slash at the end still matches the address without one. injectFault returns the fault's
    // number, which the log is checked for below.
    const int once = sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1/","status":500,"count":1})");
    // The method matches in any case of letters. This fault has no count but lets the GETs pass,
    // since they are not PATCHes.
    sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","method":"patch","status":400})");
    // The star makes the address a prefix, so it also covers /redfish/v1/Managers/1/VirtualMedia.
    sim.injectFault(R"({"uri":"/redfish/v1/Managers*","status":404})");
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(get(c).status, 500);
    EXPECT_EQ(get(c).status, 200);
    EXPECT_EQ(c.request("PATCH", kUri, R"({"Name":"x"})", {"X-Auth-Token: " + token}).status, 400);
    EXPECT_EQ(get(c, "GET", "/redfish/v1/Managers/1/VirtualMedia").status, 404);

    const Json::Value log = simtest::parse(sim.requestLog());
    // The four requests above end the log with 500, 200, 400 and 404, so the fourth from the end
    // is the first of them. The entry after it has fault 0, which stands for none.
    const Json::Value& faulted = log[log.size() - 4];
    EXPECT_EQ(faulted["fault"].asInt(), once);
    EXPECT_EQ(faulted["status"].asInt(), 500);
    EXPECT_EQ(log[log.size() - 3]["fault"].asInt(), 0);
}

TEST_F(FaultTest, RepeatingFaultsAndChosenMessageIds)
{
    // With repeat, the count starts afresh after one request is let through: two faults, one plain
    // reply, and so on.
    sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","status":503,"count":2,"repeat":true})");
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    std::vector<int> statuses;
    for (int i = 0; i < 6; ++i) {
        statuses.push_back(get(c).status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{503, 503, 200, 503, 503, 200}));

    sim.clearFaults();
    sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","status":503,"count":1,"skip":2})");
    statuses.clear();
    for (int i = 0; i < 4; ++i) {
        statuses.push_back(get(c).status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 503, 200})) << "the third request only";

    sim.clearFaults();
    sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","status":400,"messageId":"NoValidSession","message":"Gone."})");
    // A copy, because the reply and its parsed JSON are gone at the end of this statement. The
    // short message name given comes back with the registry's prefix, and the given text replaces
    // the usual one.
    const Json::Value info = get(c).json()["error"]["@Message.ExtendedInfo"][0];
    EXPECT_EQ(info["MessageId"].asString(), "Base.1.8.NoValidSession");
    EXPECT_EQ(info["Message"].asString(), "Gone.");
    // Refused in turn: repeat without a count, repeat that is not a boolean, a message name that
    // is a number, and a negative skip.
    for (const char* desc : {R"({"uri":"/x","status":500,"repeat":true})", R"({"uri":"/x","count":1,"repeat":1})",
                             R"({"uri":"/x","status":400,"messageId":7})", R"({"uri":"/x","skip":-1})"}) {
        EXPECT_THROW(sim.injectFault(desc), std::runtime_error) << desc;
    }
}

TEST_F(FaultTest, ProcessedFaultsKeepTheRequestsEffectAndBendOnlyItsReply)
{
    // The rows build on each other and must keep their order: the third finds the name "dropped"
    // that the second has stored.
    const struct
    {
        const char* fault;
        int status;      // of the reply; 0: none came
        const char* now; // the Name the resource holds afterwards
    } rows[] = {
        {R"("processed":true,"status":201,"body":{})", 201, "altered"},
        {R"("processed":true,"action":"close")", 0, "dropped"},
        {R"("status":500)", 500, "dropped"}, // not processed: the PATCH never happened
    };
    // The name that the PATCH of the same row sends. "refused" must never be stored.
    const char* names[] = {"altered", "dropped", "refused"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].fault);
        // The row's fragment goes last into an object that already holds address, method and
        // count. The count of 1 uses the fault up, so the rows need no clearing in between.
        sim.injectFault(std::string(R"({"uri":")") + kUri + R"(","method":"PATCH","count":1,)" + rows[i].fault + "}");
        TlsClient c(sim.port(), sim.caFile());
        ASSERT_TRUE(c.connect());
        const Reply r = c.request("PATCH", kUri, std::string(R"({"Name":")") + names[i] + "\"}",
                                  {"X-Auth-Token: " + token, "Content-Type: application/json"});
        // A closed connection gives no status line, and the client's status then stays 0.
        EXPECT_EQ(r.gotStatus, rows[i].status != 0);
        EXPECT_EQ(r.status, rows[i].status);
        if (rows[i].status == 201) {
            EXPECT_EQ(simtest::parse(r.body), Json::Value(Json::objectValue));
            EXPECT_TRUE(r.header("ETag").empty()) << "the handler's reply is replaced whole";
        }
        // The second row's fault closed the first connection, so the stored name is read over a
        // new one.
        TlsClient again(sim.port(), sim.caFile());
        ASSERT_TRUE(again.connect());
        EXPECT_EQ(get(again).json()["Name"].asString(), rows[i].now);
        const Json::Value log = simtest::parse(sim.requestLog());
        // The last entry is the GET just made, so the PATCH is the one before it. A request that
        // got no reply is logged with status 0.
        EXPECT_EQ(log[log.size() - 2]["status"].asInt(), rows[i].status);
    }
    EXPECT_THROW(sim.injectFault(R"({"uri":"/x","processed":1})"), std::runtime_error);
}

TEST_F(FaultTest, TheRepositoryServesFilesCountedOrChunked)
{
    // More than one chunk of 65536 bytes: four full ones and 37856 bytes left over. The chunk size
    // is no multiple of the 26 letters, so chunks that arrive in the wrong order would change the
    // text.
    std::string package;
    for (int i = 0; i < 300000; ++i) {
        package += static_cast<char>('a' + i % 26);
    }
    // The blank in the file name makes the request use %20, and the fault below gives its address
    // in that same encoded form.
    nuvtest::writeFile(sim.stateDir() + "/repository/comp 1.vib", package);
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    Reply r = get(c, "GET", "/fwrepo/comp%201.vib");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(package.size()));
    EXPECT_EQ(r.body, package);
    sim.injectFault(R"({"uri":"/fwrepo/comp%201.vib","encoding":"chunked","chunkSize":65536,"count":1})");
    r = get(c, "GET", "/fwrepo/comp%201.vib");
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.body, package);
    // A file that is not there, an encoded slash that would lead out of the repository to the
    // simulator's own stderr file, and a hidden name all look alike to the client.
    for (const char* missing : {"/fwrepo/none.vib", "/fwrepo/..%2Fsim.stderr", "/fwrepo/.hidden"}) {
        EXPECT_EQ(get(c, "GET", missing).status, 404) << missing;
    }
    EXPECT_EQ(c.request("GET", "/fwrepo/comp%201.vib", std::string(), {}).status, 401) << "it needs a session";
}

TEST_F(FaultTest, CurlSeesClosesAndResetsAsFailures)
{
    struct Row
    {
        const char* fault;
        // A reset allows two exits, as curl may report the broken connection or the body that is
        // shorter than announced. A chunked reply is no failure and must end in 0.
        std::vector<int> curlExits; // "empty reply", "receive failure", "partial file"
    } rows[] = {
        {R"({"uri":"/redfish/v1/Chassis/1","action":"close"})", {52}},
        {R"({"uri":"/redfish/v1/Chassis/1","action":"reset"})", {56, 18}},
        {R"({"uri":"/redfish/v1/Chassis/1","encoding":"chunked","chunkSize":5})", {0}},
    };
    for (const auto& row : rows) {
        sim.clearFaults();
        sim.injectFault(row.fault);
        const simtest::CurlResult r = call("GET", kUri, token);
        EXPECT_NE(std::find(row.curlExits.begin(), row.curlExits.end(), r.exitCode), row.curlExits.end())
            << row.fault << " gave curl exit " << r.exitCode;
        if (r.exitCode == 0) {
            // Only the chunked row gets here, and its small chunks must join up to the usual body.
            EXPECT_EQ(r.body, normal.body) << row.fault;
        }
    }
}

// A held request waits for its release, however long that takes, while other requests
// go on; then the rest of the fault applies. A release that comes first holds nothing.
TEST_F(FaultTest, AHeldRequestWaitsForItsRelease)
{
    const int held = sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","hold":true,"status":503,"count":1})");
    TlsClient c(sim.port(), sim.caFile());
    ASSERT_TRUE(c.connect());
    // Sent without waiting for the reply, since get() would not return before the release further
    // down.
    ASSERT_TRUE(
        c.send(std::string("GET ") + kUri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Auth-Token: " + token + "\r\n\r\n"));
    // The fault leaves the list as soon as a request has used up its count, so an empty list shows
    // that the held request has arrived.
    ASSERT_TRUE(nuvtest::waitUntil([this] {
        return sim.control(R"({"cmd":"faults"})").find(R"("faults":[])") != std::string::npos;
    })) << "the request came";
    TlsClient other(sim.port(), sim.caFile());
    ASSERT_TRUE(other.connect());
    // Needs a connection of its own, because the first is still waiting for its reply. The used-up
    // count keeps this GET from being held as well.
    EXPECT_EQ(get(other).status, 200) << "another request goes on";
    const auto answeredHeld = [&] {
        size_t n = 0;
        for (const Json::Value& e : simtest::parse(sim.requestLog())) {
            n += e["fault"].asInt() == held ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(answeredHeld(), 0u) << "a request is logged once it is answered";
    sim.control(R"({"cmd":"release","id":)" + std::to_string(held) + "}");
    // The fault's status applies after the hold, and the connection stays usable for the GET
    // below.
    EXPECT_EQ(c.receive().status, 503);
    EXPECT_EQ(answeredHeld(), 1u);

    const int early = sim.injectFault(R"({"uri":"/redfish/v1/Chassis/1","hold":true,"count":1})");
    // Releases the fault before any request has met it, or the next get() would wait without end.
    // That fault names no status, so the usual 200 comes.
    sim.control(R"({"cmd":"release","id":)" + std::to_string(early) + "}");
    EXPECT_EQ(get(c).status, 200);
    // A release has to name its fault.
    EXPECT_THROW(sim.control(R"({"cmd":"release"})"), std::runtime_error);
}

TEST_F(FaultTest, MalformedFaultsAreRefused)
{
    // Each of these breaks one rule: no address, an unknown action or key, a status out of range,
    // a value of the wrong type, a count of zero, or an address that climbs upwards.
    for (const char* desc :
         {R"({"status":500})", R"({"uri":"/x","action":"explode"})", R"({"uri":"/x","delay":5})",
          R"({"uri":"/x","status":42})", R"({"uri":"/x","keepAlive":"no"})", R"({"uri":"/x","count":0})",
          R"({"uri":"/../x","status":500})", R"({"uri":"/x","hold":"yes"})"}) {
        EXPECT_THROW(sim.injectFault(desc), std::runtime_error) << desc;
    }
    // A refused description must not leave part of a fault behind.
    EXPECT_NE(sim.control(R"({"cmd":"faults"})").find(R"("faults":[])"), std::string::npos);
}
