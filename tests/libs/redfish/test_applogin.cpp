/*
 * Logs in with application tokens against a simulated controller and compares, after each login,
 * the token the controller holds with the one in the local token file. A login normally derives a
 * new token, keeps it as pending in the file, sends it and makes it current once the controller
 * has agreed. The cases break that path at each step and then check that a later login brings both
 * sides together again. They start with seed(), which gives both sides the same token, and count
 * session POSTs through a log that is used up by reading.
 */
#include "apptokenfile.h"
#include "jsontext.h"
#include "redfishtest.h"
#include "tpm/apptokenlock.h"
#include "tpm/scopedapptokenstore.h"
#include "tpm/tpmrequesthandler.h"
#include "zqlog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

using nuvtest::AppTokenFile;
using redfishtest::text;

namespace {

const char* const kName = AppTokenFile::kHostAppName;
const std::string kId = AppTokenFile::kHostAppId;
const std::string kSeed = AppTokenFile::kSeedToken;
const char kSessions[] = "/redfish/v1/SessionService/Sessions";

using nuvtest::parseJson;

// Writes of this process beyond the size fail for the scope, as on a full disk.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit is lowered: by default SIGXFSZ kills the process,
    // while with the signal ignored the write just fails with an error the code under test can
    // handle.
    explicit FileSizeLimit(rlim_t bytes) : m_handler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Only the soft limit changes. A hard limit, once lowered, could not be raised again
        // without privilege.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse, so the default signal action is never in force together with
    // the small limit.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*m_handler)(int);
    rlimit m_old{};
};

// The app-token login against the simulator's app accounts, with this program's
// token file in the case's root.
class AppLogin : public RedfishTest
{
protected:
    void SetUp() override
    {
        RedfishTest::SetUp();
        VNIC::ResetState();
        AppTokenFile::writeSmbios("127.0.0.1", sim.port());
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    }

    // The account at the controller and its token in the store.
    void seed(const std::string& token, bool active = true)
    {
        // An inactive account has the right token and is still refused, which lets a case tell
        // that refusal from a wrong token.
        sim.control(R"({"cmd":"app-account-add","hostAppId":")" + kId + R"(","hostAppName":")" + kName +
                    R"(","token":")" + token + R"(","active":)" + (active ? "true" : "false") + "}");
        AppTokenFile::writeRecord({{kId, token}});
    }
    std::string controllerToken()
    {
        // Reads the first account only, so a case must not add a second one.
        return parseJson(sim.control(R"({"cmd":"app-accounts"})"))["accounts"][0]["token"].asString();
    }
    std::string storedToken() { return AppTokenFile::token(AppTokenFile::read(), kId); }
    // The form with the application's name, which derives a new token. The form without a name
    // sends the stored token and is called directly where a case needs it.
    int login(redfish::Client& client, const char* name = kName)
    {
        return client.Login(zqsrv::String(kId.c_str()), zqsrv::String(name), zqsrv::String(AppTokenFile::kSalt));
    }
    // The bodies of the session POSTs since the last call.
    std::vector<Json::Value> sessionPosts()
    {
        std::vector<Json::Value> out;
        // newRequests() moves on past everything, so other requests are dropped and a second call
        // returns only later posts.
        for (const Json::Value& entry : newRequests()) {
            if (entry["method"].asString() == "POST" && entry["path"].asString() == kSessions) {
                out.push_back(parseJson(entry["body"].asString()));
            }
        }
        return out;
    }
    bool appSessionOpen() { return sim.control(R"({"cmd":"sessions"})").find("AppAccount") != std::string::npos; }
};

} // namespace

TEST_F(AppLogin, TheDerivationMatchesOpensslKbkdf)
{
    // Known answers of `openssl kdf -keylen 16 -kdfopt mode:FEEDBACK -kdfopt mac:HMAC
    // -kdfopt digest:SHA384 -kdfopt hexkey:K -kdfopt hexsalt:<name> -kdfopt hexinfo:<id>
    // -kdfopt hexseed:<SHA-384 of K> KBKDF`, K the token's bytes.
    const struct
    {
        const char* token;
        const char* next;
    } rows[] = {
        {"0123456789abcdef0123456789abcdef", "dbebe75054127f37b22c2da8ec09fa45"},
        {"4z23456789ABCDEF0123456789abcdef", "088c833a837574b7e9da3a2e3c90ecad"}, // "4z" reads as 4
    };
    // Needs no controller: the derivation is pure calculation, so a client without an address will
    // do.
    redfish::Client client;
    for (const auto& row : rows) {
        zqsrv::String out;
        // The length 32 counts the hex digits of the token's text, which stand for 16 key bytes;
        // the result is again 32 digits.
        ASSERT_EQ(client.KeyBasedKeyDeriveAppToken(row.token, 32, reinterpret_cast<const uint8_t*>(kName),
                                                   std::strlen(kName), reinterpret_cast<const uint8_t*>(kId.data()),
                                                   kId.size(), out),
                  0);
        EXPECT_EQ(text(out), row.next) << row.token;
    }
    zqsrv::String out;
    const uint8_t* label = reinterpret_cast<const uint8_t*>(kName);
    // A text one digit short and a missing label are both argument errors, and the client
    // remembers the code as its last error.
    EXPECT_EQ(client.KeyBasedKeyDeriveAppToken(kSeed.c_str(), 31, label, 3, label, 3, out), -2);
    EXPECT_EQ(client.KeyBasedKeyDeriveAppToken(kSeed.c_str(), 32, nullptr, 0, label, 3, out), -2);
    EXPECT_EQ(client.GetLastError(), -2);

    uint8_t key[16] = {1};
    uint8_t buffer[16];
    const struct
    {
        const char* mode;
        const char* mac;
        int rc;
    } generic[] = {{"counter", "HMAC", 0},   {"feedback", "HMAC", 0}, {"double-pipeline", "HMAC", -1},
                   {"sideways", "HMAC", -1}, {"counter", "GMAC", -1}, {nullptr, "HMAC", -2}};
    // A missing mode is an argument error, -2, while a mode or MAC that is given but not supported
    // answers -1. The null salt, label and other inputs with length 0 are accepted.
    for (const auto& row : generic) {
        EXPECT_EQ(client.KeyBasedKeyDeriveGeneric(key, sizeof(key), nullptr, 0, nullptr, 0, nullptr, 0, buffer,
                                                  sizeof(buffer), "SHA384", row.mode, row.mac),
                  row.rc)
            << (row.mode ? row.mode : "no mode") << " " << row.mac;
    }
}

TEST_F(AppLogin, EachLoginMovesTheTokenOnAtBothEnds)
{
    seed(kSeed);
    std::string previous = kSeed;
    // The second round starts from the token the first one left, so it fails if either side kept
    // the old one.
    for (int round = 0; round < 2; ++round) {
        redfish::Client client("vnic:");
        ASSERT_EQ(login(client), 0) << round;
        EXPECT_FALSE(client.GetSessionAuthToken().IsEmpty());
        EXPECT_EQ(text(client.GetSessionLocation()).rfind(std::string(kSessions) + "/", 0), 0u);
        // Refused before anything is sent: the count of one post below covers this call too.
        EXPECT_EQ(login(client), -4) << "already logged in";
        const std::string now = controllerToken();
        EXPECT_NE(now, previous) << round;
        EXPECT_EQ(storedToken(), now) << round;
        previous = now;

        const std::vector<Json::Value> posts = sessionPosts();
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_TRUE(posts[0]["ComputedAT"].asBool());
        EXPECT_EQ(posts[0]["AppToken"].asString(), "***") << "the simulator masks it; it was sent";
        EXPECT_EQ(posts[0]["HostAppName"].asString(), kName);
        EXPECT_EQ(posts[0]["HostAppId"].asString(), kId);
        EXPECT_EQ(posts[0]["DigestType"].asString(), "None");
    }
    // This has to stand after the loop, where the client of each round has been destroyed and has
    // logged out.
    EXPECT_FALSE(appSessionOpen()) << "the clients ended their sessions";
}

TEST_F(AppLogin, AControllerWithoutComputedAtGetsTheStoredTokenOnce)
{
    seed(kSeed);
    sim.control(R"({"cmd":"app-login-legacy","enabled":true})");
    redfish::Client client("vnic:");
    ASSERT_EQ(login(client), 0);
    EXPECT_FALSE(client.GetSessionAuthToken().IsEmpty());
    const std::vector<Json::Value> posts = sessionPosts();
    // The first post offers the renewed token and is refused; the second is the same login without
    // ComputedAT, carrying the token the controller already knows.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[0]["ComputedAT"].asBool());
    EXPECT_FALSE(posts[1].isMember("ComputedAT"));
    EXPECT_EQ(storedToken(), kSeed) << "no rotation";
    EXPECT_EQ(controllerToken(), kSeed);
    // 770 bytes is the size of the file with one token and nothing pending, so the size alone
    // tells whether a renewal was left in it.
    EXPECT_EQ(AppTokenFile::read().size(), 770u) << "the renewal the controller refused is not kept";
}

// Each row bends the answer to one login and then lets a second login run undisturbed. What counts
// is how many posts the first one makes and that the second always ends with equal tokens.
TEST_F(AppLogin, RefusedOrBentRepliesAreRetriedOnlyByTheRulesAndTheNextLoginBringsBothSidesTogether)
{
    // Real results are 0 or negative, so 1 cannot be mistaken for one. It is for the lost reply,
    // where any error will do.
    const int kAnyFailure = 1;
    // A second post follows a 401, or a 400 whose text names ComputedAT. The same word in a 403
    // changes nothing, and a 400 without it is final. A 403 answers -62, other unwanted statuses
    // -12, and a success without a usable body -3.
    const struct
    {
        const char* name;
        const char* fault; // on the first session POST; empty: none
        bool active;
        int rc;
        size_t posts;
    } rows[] = {
        {"400 without ComputedAT", R"("status":400,"body":{"error":{"message":"bad"}})", true, -12, 1},
        {"400 twice", R"("status":400,"count":2,"body":{"error":{"message":"no ComputedAT"}})", true, -12, 2},
        {"403 mentioning ComputedAT", R"("status":403,"body":{"error":{"message":"ComputedAT"}})", true, -62, 1},
        {"inactive account", "", false, -62, 1},
        {"401, then the stored token", R"("status":401,"count":1)", true, 0, 2},
        // The controller renews the token, and its reply does not say so.
        {"2xx outside 200..206", R"("processed":true,"status":207,"body":{})", true, -12, 1},
        {"201 with {}", R"("processed":true,"status":201,"body":{})", true, -3, 1},
        {"not JSON", R"("processed":true,"status":201,"body":"plain","headers":{"Content-Type":"text/plain"})", true,
         -3, 1},
        {"not JSON, with its session", R"("body":"plain","headers":{"Content-Type":"text/plain"})", true, -3, 1},
        {"reply lost", R"("processed":true,"action":"close")", true, kAnyFailure, 1},
    };
    seed(kSeed);
    // The account is added once and later only changed by its id, so it stays the first and only
    // one.
    const std::string id = parseJson(sim.control(R"({"cmd":"app-accounts"})"))["accounts"][0]["id"].asString();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row starts from the same state: no faults, no sessions, and the seed token on both
        // sides. Without this a token renewed in one row would decide the next.
        sim.clearFaults();
        sim.control(R"({"cmd":"expire-sessions"})");
        AppTokenFile::writeRecord({{kId, kSeed}});
        sim.control(R"({"cmd":"app-account-set","id":")" + id + R"(","token":")" + kSeed + R"(","active":)" +
                    (row.active ? "true" : "false") + "}");
        if (*row.fault != '\0') {
            // A row may bring its own count, which then follows the default in the same object and
            // has to win: with a count of 1, "400 twice" would succeed at its second post.
            sim.injectFault(std::string(R"({"uri":")") + kSessions + R"(","method":"POST","count":1,)" + row.fault +
                            "}");
        }
        // Drops what the earlier row's second login sent, so that the count below is this row's
        // alone.
        newRequests();
        {
            // The block destroys the client, and with it any session it knows of, before the open
            // sessions are looked at.
            redfish::Client client("vnic:");
            const int rc = login(client);
            EXPECT_TRUE(row.rc == kAnyFailure ? rc < 0 : rc == row.rc) << rc;
            EXPECT_EQ(sessionPosts().size(), row.posts);
            EXPECT_EQ(client.GetSessionAuthToken().IsEmpty(), row.rc != 0);
            EXPECT_EQ(storedToken(), kSeed) << "the current token stays until the controller's answer tells";
        }
        // In the "processed" rows the controller did the login but its answer was replaced, so the
        // client may never learn of a session it could end. The check is left out for them.
        if (std::string(row.fault).find("processed") == std::string::npos) {
            EXPECT_FALSE(appSessionOpen()) << "no session is left behind";
        }

        sim.clearFaults();
        sim.control(R"({"cmd":"app-account-set","id":")" + id + R"(","active":true})");
        redfish::Client next("vnic:");
        EXPECT_EQ(login(next), 0) << "the next login";
        // After a "processed" row the controller is already one token ahead of the store. This
        // login can only succeed by way of the renewal kept as pending.
        EXPECT_EQ(storedToken(), controllerToken());
        EXPECT_EQ(AppTokenFile::read().size(), 770u) << "nothing left pending";
    }
}

TEST_F(AppLogin, AStoreThatCannotBeWrittenOnceLosesNoToken)
{
    seed(kSeed);
    {
        // Disk full: the renewal cannot be kept before it is sent, so it is not sent.
        const FileSizeLimit full(800);
        // The file of 770 bytes fits under the limit of 800, but not with a pending token added.
        // The block ends the limit before the next login.
        redfish::Client client("vnic:");
        EXPECT_EQ(login(client), -58);
    }
    // Had the renewal been sent first, the controller could have moved to a token that is stored
    // nowhere.
    EXPECT_TRUE(sessionPosts().empty());
    EXPECT_EQ(storedToken(), kSeed);
    EXPECT_EQ(controllerToken(), kSeed);
    redfish::Client next("vnic:");
    ASSERT_EQ(login(next), 0);
    EXPECT_EQ(storedToken(), controllerToken());
    EXPECT_NE(storedToken(), kSeed);
}

TEST_F(AppLogin, ARenewedTokenThatCannotBeSettledStaysPendingForTheNextLogin)
{
    seed(kSeed);
    // The reply is held back, so that the token file can be taken away once the
    // renewal is kept and before it is settled.
    sim.injectFault(std::string(R"({"uri":")") + kSessions + R"(","method":"POST","count":1,"delayMs":1000})");
    // The watch is set before the login starts, since a rename that happened earlier would raise
    // no event and the thread would wait in vain.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, nuvtest::path("/opt/nuv/vital").c_str(), IN_MOVED_TO), 0);
    const std::string file = AppTokenFile::path();
    std::thread swapper([&] {
        // The bytes are read as an inotify_event, so the buffer needs that type's alignment.
        alignas(inotify_event) char buffer[4096];
        pollfd p{watch, POLLIN, 0};
        // Each wait is bounded to 20 s, so a login that never writes the file ends the thread and
        // the join below cannot hang.
        while (::poll(&p, 1, 20000) == 1) {
            const ssize_t n = ::read(watch, buffer, sizeof(buffer));
            const auto* event = reinterpret_cast<const inotify_event*>(buffer);
            // The file arriving under its final name means the pending token is now kept. A
            // directory is then put in its place, over which no file can be renamed, so the
            // settling write must fail.
            if (n > 0 && event->len > 0 && std::string(event->name) == "AppToken.dat") {
                ::rename(file.c_str(), (file + ".moved").c_str());
                ::mkdir(file.c_str(), 0700);
                return;
            }
        }
    });
    std::vector<std::string> warnings;
    // The sink refers to a local vector and is taken away again before the vector is read and goes
    // out of scope.
    zqsrv::SetLogSink([&warnings](int level, const std::string& text) {
        if (level == zqsrv::ZQ_LOG_WARN) {
            warnings.push_back(text);
        }
    });
    redfish::Client client("vnic:");
    const int rc = login(client);
    // Joined before the descriptor is closed, because the thread still polls it.
    swapper.join();
    ::close(watch);
    zqsrv::SetLogSink(nullptr);
    EXPECT_EQ(rc, 0) << "the session is good";
    EXPECT_FALSE(client.GetSessionAuthToken().IsEmpty());
    EXPECT_EQ(nuvtest::occurrences(::testing::PrintToString(warnings), "the next login settles it"), 1u);
    // Puts the real file back as the login left it: the old token current and the renewal pending.
    ASSERT_EQ(::rmdir(file.c_str()), 0);
    ASSERT_EQ(::rename((file + ".moved").c_str(), file.c_str()), 0);
    EXPECT_EQ(storedToken(), kSeed);
    EXPECT_NE(controllerToken(), kSeed) << "the controller moved on";

    redfish::Client next("vnic:");
    ASSERT_EQ(login(next), 0);
    EXPECT_EQ(storedToken(), controllerToken());
    EXPECT_EQ(AppTokenFile::read().size(), 770u);
    const std::vector<Json::Value> posts = sessionPosts();
    ASSERT_EQ(posts.size(), 2u);
    // The controller already holds this token, so it is sent as an ordinary one and not as a
    // further renewal.
    EXPECT_FALSE(posts[1].isMember("ComputedAT")) << "the pending token as it is";
}

TEST_F(AppLogin, WithoutTheAppTokenLockNoTokenIsReadOrSent)
{
    seed(kSeed);
    // Speeds up the wait for the lock, which nobody releases during the logins.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100000");
    const int other = ::open(AppTokenLock::FilePath().c_str(), O_RDWR | O_CREAT, 0600);
    // A flock belongs to the open file and not to the process, so this descriptor shuts out the
    // login even though both are in one process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    redfish::Client client("vnic:");
    EXPECT_EQ(login(client), -63);
    // The form that only reads the stored token needs the lock as well.
    EXPECT_EQ(client.Login(zqsrv::String(kId.c_str()), zqsrv::String(AppTokenFile::kSalt)), -63);
    ::close(other);
    EXPECT_TRUE(sessionPosts().empty());
    EXPECT_EQ(storedToken(), kSeed);
}

TEST_F(AppLogin, TwoProcessesLoggingInAtOnceBothSucceed)
{
    seed(kSeed);
    // The pipe is a starting gate: its read returns only when no write end is open anywhere. Each
    // child therefore closes its own copy first, and the parent closes the last one once both
    // children exist.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1); // returns once the parent closes its end
            redfish::Client client("vnic:");
            // A failure is handed to the parent in the exit status as 100 plus the code: -63
            // becomes 163.
            const int rc = client.Login(zqsrv::String(kId.c_str()), kName, AppTokenFile::kSalt);
            // Logs out explicitly because _exit runs no destructors, so the session would stay
            // open.
            client.Logout();
            ::_exit(rc == 0 ? 0 : 100 + (-rc % 100));
        }
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << WEXITSTATUS(status);
    }
    // Two renewals in a row leave the sides equal only if the second process derived from the
    // token the first had stored.
    EXPECT_EQ(storedToken(), controllerToken());
    EXPECT_NE(storedToken(), kSeed);
    EXPECT_EQ(sessionPosts().size(), 2u) << "each process logged in once";
}

TEST_F(AppLogin, InputAndStoreChecks)
{
    redfish::Client none;
    EXPECT_EQ(login(none), -11);
    redfish::Client network(sim.baseUrl().c_str());
    // A client with a real network address is turned down with the same code as one already logged
    // in.
    EXPECT_EQ(login(network), -4) << "only over the virtual NIC";

    redfish::Client client("vnic:");
    // One character too few or too many is refused as an argument. There is no token file yet, so
    // -2 instead of -56 also shows that the arguments are checked before the store.
    EXPECT_EQ(client.Login(zqsrv::String(kId.substr(1).c_str()), kName, AppTokenFile::kSalt), -2);
    EXPECT_EQ(client.Login(zqsrv::String((kId + "0").c_str()), kName, AppTokenFile::kSalt), -2);
    EXPECT_EQ(login(client, ""), -2);
    EXPECT_EQ(client.Login(zqsrv::String(kId.c_str()), kName, ""), -2);
    EXPECT_EQ(client.Login(zqsrv::String(kId.c_str()), zqsrv::String()), -2);
    EXPECT_EQ(login(client), -56) << "no token file";
    AppTokenFile::createEmpty();
    EXPECT_EQ(login(client), -2) << "an empty store has no token to derive from";
    EXPECT_TRUE(sessionPosts().empty());
}

TEST_F(AppLogin, TheFormWithoutTheAppNameSendsTheStoredToken)
{
    seed(kSeed);
    // Neither side's token moves in this form, which is why the same login can be repeated right
    // after by another client.
    redfish::Client client("vnic:");
    ASSERT_EQ(client.Login(zqsrv::String(kId.c_str()), zqsrv::String(AppTokenFile::kSalt)), 0);
    const std::vector<Json::Value> posts = sessionPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_FALSE(posts[0].isMember("ComputedAT"));
    EXPECT_FALSE(posts[0].isMember("HostAppName"));
    EXPECT_EQ(storedToken(), kSeed);
    EXPECT_EQ(controllerToken(), kSeed);
    redfish::Client other("vnic:");
    EXPECT_EQ(other.Login((kId + ":" + AppTokenFile::kSalt).c_str()), 0) << "the joined text splits at the colon";

    // A renewal left pending that the controller took: this form settles it too.
    const std::string renewed = "fedcba9876543210fedcba9876543210";
    {
        // The block ends the store's use here before the login opens it for itself.
        ScopedAppTokenStore store;
        ASSERT_EQ(
            TPMRequestHandler::SavePendingAppToken(store.get(), kId.c_str(), renewed.c_str(), AppTokenFile::kSalt), 0);
    }
    const std::string id = parseJson(sim.control(R"({"cmd":"app-accounts"})"))["accounts"][0]["id"].asString();
    // Gives the controller the pending token, the state after a renewal it took without the client
    // learning of it. The seed is now out of date, so the login has to get by with the pending one
    // and make it current.
    sim.control(R"({"cmd":"app-account-set","id":")" + id + R"(","token":")" + renewed + "\"}");
    redfish::Client third("vnic:");
    ASSERT_EQ(third.Login(zqsrv::String(kId.c_str()), zqsrv::String(AppTokenFile::kSalt)), 0);
    EXPECT_EQ(storedToken(), renewed);
    EXPECT_EQ(AppTokenFile::read().size(), 770u);
}
