// The health log over HTTPS: request records posted to "/phlwrite" of the simulated
// controller with the session token and the X-PHL-KEY made from the system UUID that
// the esxcli stand-in prints.
#include "channelfixture.h"
#include "healthlog/ledgerbox.h"

#include "nuvtest.h"
#include "ombrixsim.h"
#include "redfish/client.h"
#include "simhost.h"
#include "smbiosfile.h"
#include "tcplistener.h"
#include "vnic/vnic.h"
#include "zqdebuglog.h"
#include "zqlog.h"
#include "zqmemory.h"
#include "zqtext.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const char kUuid[] = "4c4c4544-0031-3510-8052-b4c04f4e4d32";
const char kTrace[] = "/tmp/healthlog.debug.log";

// The simulator keeps an idle connection open: the cases count connections, and a slow
// moment between two posts must not make one.
nuvtest::OmbrixSim::Options keptConnections()
{
    nuvtest::OmbrixSim::Options options;
    options.args = {"--idle-close-ms", "0"};
    return options;
}

} // namespace

class LedgerboxHttps : public ::testing::Test
{
protected:
    explicit LedgerboxHttps(const char* timeScale = "100") : scale("NUV_TIME_SCALE", timeScale), sim(keptConnections())
    {
    }

    void SetUp() override
    {
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress(nuvtest::uniqueLoopbackAddress().c_str());
        sim.installCaFile();
        nuvtest::SmbiosFile().addVnic("127.0.0.1", sim.port()).write();
        nuvtest::sim::installTool("esxcli", "/bin/esxcli");
        nuvtest::sim::setState("esxcli", "platform_uuid", std::string(kUuid) + "\n");
        nuvtest::makeDirs(nuvtest::path("/tmp"));
        zqsrv::EnableDebugLog(nullptr, kTrace, nullptr);
        zqsrv::SetLogSink([this](int, const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages += text + "\n";
        });
        client = std::make_unique<redfish::Client>("vnic:");
        ASSERT_EQ(client->Login(sim.userName().c_str(), sim.password().c_str()), 0);
        ASSERT_TRUE(SetLedgerboxXAuthToken(client->GetSessionAuthToken().Text()));
        ASSERT_TRUE(InitLedgerboxLibrary());
    }
    void TearDown() override
    {
        ClearLedgerboxXAuthToken();
        client.reset();
        zqsrv::SetLogSink(nullptr);
        zqsrv::ResetDebugLog();
        VNIC::ResetState();
        VNIC::SetDefaultServiceAddress("127.0.0.1");
    }

    Json::Value healthLog() { return channeltest::parseJson(sim.control(R"({"cmd":"healthlog"})")); }
    Json::Value posts() { return channeltest::parseJson(sim.requestLog()); }
    // The TLS connections the controller accepted so far.
    uint64_t accepted()
    {
        return channeltest::parseJson(sim.control(R"({"cmd":"connections"})"))["accepted"].asUInt64();
    }
    // Everything the library wrote where an administrator or a developer could read it.
    std::string written()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string file = nuvtest::path(kTrace);
        return m_messages + (nuvtest::exists(file) ? nuvtest::readFile(file) : std::string());
    }

    nuvtest::ScopedEnv scale;
    nuvtest::ScopedEnv ip{"ZQX_VNIC_SERVICE_IP", nullptr};
    nuvtest::OmbrixSim sim;
    std::unique_ptr<redfish::Client> client;

private:
    std::mutex m_mutex;
    std::string m_messages;
};

TEST_F(LedgerboxHttps, RecordsArePostedWithTheSessionAndTheSigningKey)
{
    const int number = AllocateLedgerboxClass("NUV");
    ASSERT_GT(number, 0);
    uint32_t handle = 0;
    ASSERT_EQ(RegisterLedgerboxFeeder("nuvservice", number, 0, 32, &handle), 0);
    ASSERT_NE(handle, 0u);
    const std::vector<uint8_t> list(96, 1);
    EXPECT_EQ(DescribeLedgerboxClass(handle, 96, list.data()), 0);
    EXPECT_EQ(LogLedgerboxText(handle, "started"), 0);

    const Json::Value log = healthLog();
    ASSERT_EQ(log["feeders"].size(), 1u);
    EXPECT_EQ(log["feeders"][0]["name"].asString(), "nuvservice");
    ASSERT_EQ(log["records"].size(), 1u);
    EXPECT_EQ(log["records"][0]["transport"].asString(), "https");
    EXPECT_EQ(log["records"][0]["funcType"].asString(), "LogCore");
    EXPECT_EQ(log["records"][0]["base64"].asString(), "c3RhcnRlZAA=");

    const Json::Value sent = posts();
    std::vector<std::string> kinds;
    for (const auto& e : sent) {
        if (e["path"].asString() != "/phlwrite") {
            continue;
        }
        EXPECT_EQ(e["method"].asString(), "POST");
        EXPECT_EQ(e["status"].asInt(), 200);
        EXPECT_EQ(e["user"].asString(), sim.userName()) << "the session's user";
        EXPECT_EQ(e["headers"]["Content-Type"].asString(), "application/octet-stream");
        EXPECT_EQ(e["headers"]["X-PHL-KEY"].asString(), "***");
        kinds.push_back(e["headers"]["X-FUNC-TYPE"].asString());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"AllocateLedgerboxClass", "RegisterLedgerboxFeeder", "DescribeCore",
                                               "LogCore"}));

    // The controller's own error for a handle it does not know; 0 is a handle here.
    EXPECT_EQ(LogLedgerboxData(handle + 100, "x", 1), 5);
    EXPECT_EQ(UnregisterLedgerboxFeeder(0), 5);

    // The key is never written anywhere.
    uint8_t mac[48];
    ASSERT_TRUE(ComputePhlKey("HMAC", "4C4C4544-0031-3510-8052-B4C04F4E4D32", mac));
    char* key = zqsrv::EncodeBase64(mac, sizeof(mac));
    const std::string keyText(key);
    zqsrv::SafeFree(key);
    EXPECT_EQ(written().find(keyText), std::string::npos);
    EXPECT_NE(written().find("HMAC generated successfully"), std::string::npos);
}

TEST_F(LedgerboxHttps, ARefusalWith403Answers61FromEveryFunction)
{
    sim.injectFault(R"({"uri":"/phlwrite","status":403})");
    uint32_t handle = 0;
    uint8_t buffer[kLedgerboxDescriptorSize] = {};
    const uint32_t values[] = {1};
    const struct
    {
        const char* name;
        std::function<int()> call;
    } rows[] = {
        {"allocate", [] { return AllocateLedgerboxClass("NUV"); }},
        {"register", [&] { return RegisterLedgerboxFeeder("f", 1, 0, 4, &handle); }},
        {"register array", [&] { return RegisterLedgerboxArrayFeeder("f", 1, 0, 4, 2, &handle); }},
        {"unregister", [] { return UnregisterLedgerboxFeeder(9); }},
        {"code", [] { return SetLedgerboxFeederCode(9, 1, 1); }},
        {"describe", [&] { return DescribeLedgerboxField(9, 96, buffer); }},
        {"filter", [&] { return SetLedgerboxFilter(9, 1, 1, values); }},
        {"log", [] { return LogLedgerboxData(9, "x", 1); }},
        {"log text", [] { return LogLedgerboxText(9, "x"); }},
        {"log instance", [] { return LogLedgerboxDataInstance(9, 1, 2, "x", 1); }},
        {"open", [] { return OpenLedgerboxFile("f", "r"); }},
        {"read", [&] { return ReadLedgerboxFile(9, buffer, 8); }},
        {"size", [] { return GetLedgerboxFileSize("f"); }},
        {"read dir", [&] { return ReadLedgerboxDir(9, buffer); }},
        {"change dir", [] { return ChangeLedgerboxDir("/"); }},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.call(), -61) << r.name;
    }
}

TEST_F(LedgerboxHttps, AReplyWithoutAWholeReplyRecordIsAFailure)
{
    const struct
    {
        const char* name;
        std::string fault; // members of the fault on "/phlwrite", once
    } rows[] = {
        {"no body", R"("status":200,"body":"")"},
        {"shorter than the record",
         R"("status":200,"body":"short","headers":{"Content-Type":"application/octet-stream"})"},
        {"not a record", R"("status":200,"body":{"a":1})"},
        {"another status", R"("status":503)"},
        {"no session", R"("status":401)"},
    };
    for (const auto& r : rows) {
        sim.injectFault(R"({"uri":"/phlwrite","count":1,)" + r.fault + "}");
        EXPECT_EQ(AllocateLedgerboxClass("NUV"), -1) << r.name;
        uint32_t handle = 77;
        EXPECT_EQ(RegisterLedgerboxFeeder("f", 1, 0, 4, &handle), 0) << r.name << ": the fault applied once";
        EXPECT_NE(handle, 77u) << r.name;
    }
    EXPECT_NE(written().find("No response body"), std::string::npos);

    // A key made from another UUID than the controller's host has.
    nuvtest::sim::setState("esxcli", "platform_uuid", "00000000-0000-0000-0000-000000000001\n");
    ASSERT_TRUE(InitLedgerboxLibrary());
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0) << "the controller reads the UUID afresh";
    nuvtest::sim::setState("esxcli", "platform_uuid", std::string(kUuid) + "\n");
    EXPECT_EQ(AllocateLedgerboxClass("NUV"), -1) << "refused with 401";
}

TEST_F(LedgerboxHttps, StoppingReturnsToTheChannel)
{
    EXPECT_EQ(TerminateLedgerboxLibrary(), 1);
    EXPECT_EQ(AllocateLedgerboxClass("NUV"), -1) << "no channel was ever made";
    // Without a UUID no signing key can be made.
    nuvtest::sim::setState("esxcli", "exit.hardware_platform_get", "1");
    ASSERT_TRUE(SetLedgerboxXAuthToken(client->GetSessionAuthToken().Text()));
    EXPECT_FALSE(InitLedgerboxLibrary());
}

// The posts share one kept-alive connection. A post that fails in any way leaves it
// behind, even where the controller kept it open, and so does a stop; a reply that does
// not keep it alive ends it. A new login's token goes over the same connection.
TEST_F(LedgerboxHttps, PostsShareOneConnectionUntilOneFails)
{
    ASSERT_GT(AllocateLedgerboxClass("NUV"), 0);
    uint64_t before = accepted();
    for (int i = 0; i < 5; ++i) {
        EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    }
    EXPECT_EQ(accepted(), before) << "the first post's connection carried the others";

    const struct
    {
        const char* name;
        std::string fault; // members of the fault on "/phlwrite", once
        int answer;        // 0: a class number
    } rows[] = {
        {"no reply", R"("action":"close")", -1},       {"another status", R"("status":503)", -1},
        {"refused", R"("status":403)", -61},           {"not a record", R"("status":200,"body":{"a":1})", -1},
        {"not kept alive", R"("keepAlive":false)", 0},
    };
    for (const auto& r : rows) {
        sim.injectFault(R"({"uri":"/phlwrite","count":1,)" + r.fault + "}");
        const int answer = AllocateLedgerboxClass("NUV");
        if (r.answer == 0) {
            EXPECT_GT(answer, 0) << r.name;
        } else {
            EXPECT_EQ(answer, r.answer) << r.name;
        }
        before = accepted();
        EXPECT_GT(AllocateLedgerboxClass("NUV"), 0) << r.name;
        EXPECT_GT(AllocateLedgerboxClass("NUV"), 0) << r.name;
        EXPECT_EQ(accepted(), before + 1) << r.name << ": the next posts on one new connection";
    }

    // A second session's token replaces the first, which then ends.
    redfish::Client second("vnic:");
    ASSERT_EQ(second.Login(sim.userName().c_str(), sim.password().c_str()), 0);
    before = accepted();
    ASSERT_TRUE(SetLedgerboxXAuthToken(second.GetSessionAuthToken().Text()));
    ASSERT_EQ(client->Logout(), 0);
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0) << "posted with the new token";
    EXPECT_EQ(accepted(), before);

    ClearLedgerboxXAuthToken();
    ASSERT_TRUE(SetLedgerboxXAuthToken(second.GetSessionAuthToken().Text()));
    ASSERT_TRUE(InitLedgerboxLibrary());
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    EXPECT_EQ(accepted(), before + 1) << "a stop ends the connection";
}

// Unscaled: a held post's own bound on its reply (120 s) outlasts any slow moment of the
// machine, so the post ends only when the case releases it.
class LedgerboxHttpsHeld : public LedgerboxHttps
{
protected:
    LedgerboxHttpsHeld() : LedgerboxHttps(nullptr) {}
};

// While the controller holds a post on the kept connection, another thread's post goes on
// a connection of its own and a stop returns at once. The held post still gets its reply,
// and the next session's posts leave the connection it kept, as after any stop.
TEST_F(LedgerboxHttpsHeld, NeitherAStopNorAnotherPostWaitsForAPostInFlight)
{
    ASSERT_GT(AllocateLedgerboxClass("NUV"), 0);
    const uint64_t before = accepted();
    const int held = sim.injectFault(R"({"uri":"/phlwrite","count":1,"hold":true})");
    std::atomic<bool> done{false};
    int answer = 0;
    struct Poster
    {
        nuvtest::OmbrixSim& sim;
        int held;
        std::thread thread;
        void release() { sim.control(R"({"cmd":"release","id":)" + std::to_string(held) + "}"); }
        ~Poster()
        {
            if (thread.joinable()) {
                try {
                    release();
                } catch (const std::exception&) {
                    // the post then ends with its own bound
                }
                thread.join();
            }
        }
    } poster{sim, held, std::thread([&] {
                 answer = AllocateLedgerboxClass("NUV");
                 done = true;
             })};
    ASSERT_TRUE(nuvtest::waitUntil([this] {
        return sim.control(R"({"cmd":"faults"})").find(R"("faults":[])") != std::string::npos;
    })) << "the post reached the controller";

    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0) << "a post beside the held one";
    EXPECT_EQ(accepted(), before + 1);
    ClearLedgerboxXAuthToken();
    EXPECT_FALSE(done) << "the stop waited for the held post";

    poster.release();
    poster.thread.join();
    EXPECT_GT(answer, 0) << "the held post was answered";
    ASSERT_TRUE(SetLedgerboxXAuthToken(client->GetSessionAuthToken().Text()));
    ASSERT_TRUE(InitLedgerboxLibrary());
    EXPECT_GT(AllocateLedgerboxClass("NUV"), 0);
    EXPECT_EQ(accepted(), before + 2) << "a connection from before the stop";
}
