#include "nuvtest.h"
#include "ombrixsim.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zqsrv;
using supporttest::CertFiles;
using supporttest::exchange;
using supporttest::LeafOptions;
using supporttest::request;
using supporttest::text;

namespace {

Credentials userCredentials(uint32_t type, const char* user, const char* password)
{
    Credentials c;
    ZeroCredentials(&c);
    c.type = type;
    c.user.userName = const_cast<char*>(user);
    c.user.password = const_cast<char*>(password);
    return c;
}

// Sends one more request on a client whose target is set.
int again(HttpClient& client, HttpRequest& request, HttpResponse& response)
{
    const int rc = client.SendRequest(request);
    return rc != 0 ? rc : client.ReceiveResponse(response);
}

std::string randomBytes(size_t n)
{
    std::mt19937_64 gen(12345);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(gen() & 0xFF);
    }
    return s;
}

// The controller CA is a configured CA file; no system store is visible.
class SupportTls : public ::testing::Test
{
protected:
    void refuseTls11UnderPermissiveHost();

    void SetUp() override
    {
        m_dir = nuvtest::root() + "/pki";
        m_pki.reset(new supporttest::Pki(m_dir));
        m_controllerCa = m_pki->makeCA("controller-ca");
        nuvtest::writeFile(nuvtest::path("/etc/ombrix-ca.pem"), nuvtest::readFile(m_controllerCa.cert));
        nuvtest::writeFile(m_dir + "/empty-store.pem", "");
        m_certFile.reset(new nuvtest::ScopedEnv("SSL_CERT_FILE", (m_dir + "/empty-store.pem").c_str()));
        m_certDir.reset(new nuvtest::ScopedEnv("SSL_CERT_DIR", (m_dir + "/no-dir").c_str()));
    }

    std::string m_dir;
    std::unique_ptr<supporttest::Pki> m_pki;
    CertFiles m_controllerCa;
    std::unique_ptr<nuvtest::ScopedEnv> m_certFile;
    std::unique_ptr<nuvtest::ScopedEnv> m_certDir;
};

class SupportNginx : public SupportTls
{
protected:
    void SetUp() override
    {
        SupportTls::SetUp();
        LeafOptions o;
        o.altNames = {"DNS:localhost", "IP:127.0.0.1"};
        const CertFiles server = m_pki->makeLeaf(m_controllerCa, "nginx", o);
        m_nginx.reset(new supporttest::NginxServer(nuvtest::root() + "/nginx", server));
        m_base = "https://127.0.0.1:" + std::to_string(m_nginx->port());
    }

    std::unique_ptr<supporttest::NginxServer> m_nginx;
    std::string m_base;
};

} // namespace

TEST_F(SupportNginx, KeepAliveReusesTheConnectionUntilTheServerCloses)
{
    HttpClient client;
    HttpRequest conn = request("GET", "/conn");
    HttpResponse first;
    ASSERT_EQ(exchange(client, m_base, conn, first), 0);
    HttpResponse second;
    ASSERT_EQ(again(client, conn, second), 0);
    const std::string id = text(first.body).substr(0, text(first.body).find(' '));
    EXPECT_EQ(text(first.body), id + " 1\n");
    EXPECT_EQ(text(second.body), id + " 2\n");
    EXPECT_EQ(text(GetHttpHeader(second.headers, "Transfer-Encoding")), "chunked");

    HttpRequest close = request("GET", "/close");
    HttpResponse closing;
    ASSERT_EQ(again(client, close, closing), 0);
    EXPECT_EQ(text(GetHttpHeader(closing.headers, "Connection")), "close");
    HttpResponse fresh;
    ASSERT_EQ(again(client, conn, fresh), 0);
    EXPECT_EQ(text(fresh.body).find(id + " "), std::string::npos) << "a new connection after the close";

    HttpRequest missing = request("GET", "/missing");
    HttpResponse notFound;
    ASSERT_EQ(again(client, missing, notFound), 0);
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(text(notFound.reason), "Not Found");
    HttpRequest json = request("GET", "/json");
    HttpResponse jsonReply;
    ASSERT_EQ(again(client, json, jsonReply), 0);
    EXPECT_TRUE(IsJsonResponse(jsonReply));
    EXPECT_EQ(text(jsonReply.body), "{\"ok\":true}");
}

TEST_F(SupportNginx, ChunkedAndLargeStaticBodies)
{
    HttpClient client;
    HttpRequest chunked = request("GET", "/chunked");
    HttpResponse reply;
    ASSERT_EQ(exchange(client, m_base, chunked, reply), 0);
    EXPECT_EQ(text(reply.body), "hello\nworld\n");

    const std::string large = randomBytes(6 * 1024 * 1024 + 123);
    nuvtest::writeFile(m_nginx->wwwDir() + "/large.bin", large);
    HttpRequest file = request("GET", "/large.bin");
    HttpResponse whole;
    ASSERT_EQ(again(client, file, whole), 0);
    ASSERT_EQ(whole.body.Length(), large.size());
    EXPECT_TRUE(text(whole.body) == large);
    EXPECT_EQ(whole.body.Capacity(), large.size()) << "grown to the exact length";

    std::string streamed;
    HttpResponse headOnly;
    ASSERT_EQ(client.SendRequest(file), 0);
    ASSERT_EQ(client.ReceiveResponse(headOnly,
                                     [&](const uint8_t* data, size_t n) {
                                         EXPECT_EQ(headOnly.status, 200);
                                         streamed.append(reinterpret_cast<const char*>(data), n);
                                         return 0;
                                     }),
              0);
    EXPECT_TRUE(streamed == large);
    EXPECT_TRUE(headOnly.body.IsEmpty());

    HttpResponse stopped;
    ASSERT_EQ(client.SendRequest(file), 0);
    EXPECT_EQ(client.ReceiveResponse(stopped, [](const uint8_t*, size_t) { return ZQSRV_RC_IOError; }),
              ZQSRV_RC_IOError);
    HttpResponse after;
    ASSERT_EQ(again(client, chunked, after), 0) << "the next request reconnects";
    EXPECT_EQ(text(after.body), "hello\nworld\n");

    // A sink that throws (a full disk, say) must not leave the rest of the body to be
    // read as the next reply.
    HttpResponse thrown;
    ASSERT_EQ(client.SendRequest(file), 0);
    EXPECT_THROW(
        client.ReceiveResponse(thrown, [](const uint8_t*, size_t) -> int { throw std::runtime_error("full"); }),
        std::runtime_error);
    HttpResponse next;
    ASSERT_EQ(again(client, chunked, next), 0);
    EXPECT_EQ(text(next.body), "hello\nworld\n");
}

TEST_F(SupportNginx, RequestHeadersBodyAndCredentials)
{
    HttpClient client;
    client.AddHeader("X-Custom", "client");
    HttpRequest headers = request("get", "/headers");
    HttpResponse reply;
    ASSERT_EQ(exchange(client, "https://operator:pa%3Ass@127.0.0.1:" + std::to_string(m_nginx->port()), headers, reply),
              0);
    const std::string body = text(reply.body);
    EXPECT_NE(body.find("host=127.0.0.1\n"), std::string::npos) << body;
    EXPECT_NE(body.find("agent=zarovira/3.6.0.0 (RIzere)\n"), std::string::npos) << body;
    EXPECT_NE(body.find("encoding=identity\n"), std::string::npos) << body;
    EXPECT_NE(body.find("accept=*/*\n"), std::string::npos) << body;
    EXPECT_NE(body.find("auth=Basic b3BlcmF0b3I6cGElM0Fzcw==\n"), std::string::npos) << body; // operator:pa%3Ass
    EXPECT_NE(body.find("custom=client\n"), std::string::npos) << body;

    SetHttpHeader(headers.headers, "X-Custom", "request", true);
    Credentials token;
    ZeroCredentials(&token);
    token.type = CREDENTIAL_SESSION_TOKEN;
    std::strcpy(token.token, "token-123");
    token.tokenLength = 9;
    ASSERT_EQ(client.UseCredentials(&token), 0);
    HttpResponse second;
    ASSERT_EQ(again(client, headers, second), 0);
    const std::string body2 = text(second.body);
    EXPECT_NE(body2.find("token=token-123\n"), std::string::npos) << body2;
    EXPECT_NE(body2.find("auth=\n"), std::string::npos) << body2;
    EXPECT_NE(body2.find("custom=request\n"), std::string::npos) << body2;

    HttpRequest post = request("POST", "/body");
    post.body = "payload bytes";
    HttpResponse echoed;
    ASSERT_EQ(again(client, post, echoed), 0);
    EXPECT_EQ(text(echoed.body), "POST 13 application/octet-string\npayload bytes");

    // Not texts of the credential scrambler.
    Credentials broken = userCredentials(CREDENTIAL_USER_ENCODED, "bm90IGVuY29kZWQ=", "bm90IGVuY29kZWQ=");
    ASSERT_EQ(client.UseCredentials(&broken), 0);
    EXPECT_EQ(client.SendRequest(headers), ZQSRV_RC_AccessDenied);
}

TEST_F(SupportNginx, NoSecretReachesTheLogs)
{
    const std::string debugFile = nuvtest::root() + "/opt/nuv/tmp/zq.debug.log";
    nuvtest::SyslogCapture log;
    nuvtest::ScopedEnv level("ZQXDEBUGLEVEL", "15");
    EnableDebugLog(nullptr, debugFile.c_str(), nullptr);
    const std::string password = "Pw4Controller";
    {
        HttpClient client;
        HttpRequest headers = request("GET", "/headers");
        HttpResponse reply;
        ASSERT_EQ(exchange(client, "https://admin:" + password + "@127.0.0.1:" + std::to_string(m_nginx->port()),
                           headers, reply),
                  0);
        Credentials plain = userCredentials(CREDENTIAL_USER_PLAIN, "admin", "");
        ASSERT_EQ(client.UseCredentials(&plain), 0);
        EXPECT_EQ(client.SendRequest(headers), ZQSRV_RC_AccessDenied);
    }
    ResetDebugLog();
    const std::string basic = "YWRtaW46UHc0Q29udHJvbGxlcg"; // admin:Pw4Controller
    const std::string debug = nuvtest::readFile(debugFile);
    EXPECT_NE(debug.find("Invalid credential encoding"), std::string::npos) << debug;
    EXPECT_EQ(debug.find(password), std::string::npos);
    EXPECT_EQ(debug.find(basic), std::string::npos);
    EXPECT_EQ(log.text().find(password), std::string::npos);
    EXPECT_EQ(log.text().find(basic), std::string::npos);
}

// Basic credentials pass through several buffers on their way to the wire; none may
// keep them once the request is sent. The test keeps its own copies masked, so that
// any plain copy found in memory is one the client left.
TEST_F(SupportNginx, NoCopyOfBasicCredentialsStaysInMemory)
{
    const uint8_t mask = 0x5A;
    const auto unmask = [mask](const char* masked, char* out, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<char>(masked[i] ^ mask);
        }
        out[n] = '\0';
    };
    const auto masked = [mask](const char* plain, size_t n) {
        std::vector<uint8_t> m(n);
        for (size_t i = 0; i < n; ++i) {
            m[i] = static_cast<uint8_t>(plain[i] ^ mask);
        }
        return m;
    };
    // "nuvscan-operator-x7q" and "Scan-Pw-4xY9", masked.
    const char userMasked[] = {0x34, 0x2f, 0x2c, 0x29, 0x39, 0x3b, 0x34, 0x77, 0x35, 0x2a,
                               0x3f, 0x28, 0x3b, 0x2e, 0x35, 0x28, 0x77, 0x22, 0x6d, 0x2b};
    const char passwordMasked[] = {0x09, 0x39, 0x3b, 0x34, 0x77, 0x0a, 0x2d, 0x77, 0x6e, 0x22, 0x03, 0x63};
    char user[sizeof(userMasked) + 1];
    char password[sizeof(passwordMasked) + 1];
    char pair[sizeof(user) + sizeof(password)];
    unmask(userMasked, user, sizeof(userMasked));
    unmask(passwordMasked, password, sizeof(passwordMasked));
    std::snprintf(pair, sizeof(pair), "%s:%s", user, password);
    char* basic = EncodeBase64(pair, std::strlen(pair));
    const std::vector<uint8_t> basicNeedle = masked(basic, std::strlen(basic));
    // The user name and its colon as a growing copy of the pair would hold them; a freed
    // block loses its first bytes to the allocator's bookkeeping.
    const std::vector<uint8_t> userNeedle = masked(pair + 8, sizeof(userMasked) + 1 - 8);
    WipeAndFree(basic);
    char* encodedUser = EncodeCredential(user);
    char* encodedPassword = EncodeCredential(password);
    SecureZero(user, sizeof(user));
    SecureZero(password, sizeof(password));
    SecureZero(pair, sizeof(pair));
    {
        HttpClient client;
        Credentials record = userCredentials(CREDENTIAL_USER_ENCODED, encodedUser, encodedPassword);
        ASSERT_EQ(client.UseCredentials(&record), 0);
        HttpRequest json = request("GET", "/json");
        HttpResponse reply;
        ASSERT_EQ(exchange(client, m_base, json, reply), 0);
        EXPECT_EQ(reply.status, 200);
        ASSERT_EQ(again(client, json, reply), 0) << "a second request on the kept connection";
    }
    WipeAndFree(encodedUser);
    WipeAndFree(encodedPassword);
    EXPECT_FALSE(supporttest::memoryHolds(basicNeedle, mask)) << "the Authorization value";
    EXPECT_FALSE(supporttest::memoryHolds(userNeedle, mask)) << "the user name";
}

// The simulated controller logs the header lines as they came, so the whole request
// head the client writes can be compared line for line.
TEST(SupportSim, TheControllerSeesExactlyTheHeadersSent)
{
    nuvtest::OmbrixSim sim;
    sim.installCaFile();
    const std::string body = "{\"UserName\":" + nuvtest::jsonQuote(sim.userName()) +
                             ",\"Password\":" + nuvtest::jsonQuote(sim.password()) + "}";
    HttpClient client;
    client.AddHeader("X-DXLV-RVX-PROVIDER-ID", "NUV-PROVIDER");
    HttpRequest login = request("post", "/redfish/v1/SessionService/Sessions");
    SetHttpHeader(login.headers, "Content-Type", "application/json", true);
    SetHttpHeader(login.headers, "accept", "application/json", true);
    login.body = body.c_str();
    HttpResponse created;
    ASSERT_EQ(exchange(client, sim.baseUrl(), login, created), 0);
    ASSERT_EQ(created.status, 201) << text(created.body);
    const std::string log = sim.requestLog();
    const std::string expected = "\"headerLines\":[\"Host: 127.0.0.1\",\"Accept: application/json\","
                                 "\"Accept-Encoding: identity\",\"Connection: Keep-Alive\","
                                 "\"User-Agent: zarovira/3.6.0.0 (RIzere)\","
                                 "\"Content-Type: application/json\",\"Content-Length: " +
                                 std::to_string(body.size()) + "\",\"X-DXLV-RVX-PROVIDER-ID: NUV-PROVIDER\"]";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_NE(log.find("\"method\":\"POST\""), std::string::npos) << log;
}

// ---- Peer verification against openssl s_server ----

struct PeerCase
{
    const char* name;
    const char* issuer; // "controller", "bmc", "public", "unknown"
    std::vector<std::string> altNames;
    const char* host;
    int days;
    int rc;
    const char* logged; // part of the log line of a rejection
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class PeerVerification : public SupportTls, public ::testing::WithParamInterface<PeerCase>
{
};

TEST_P(PeerVerification, Handshake)
{
    const PeerCase& c = GetParam();
    const CertFiles bmcCa = m_pki->makeCA("bmc-ca");
    const CertFiles publicCa = m_pki->makeCA("public-ca");
    const CertFiles unknownCa = m_pki->makeCA("unknown-ca");
    nuvtest::writeFile(nuvtest::path("/etc/bmc-ca.pem"), nuvtest::readFile(bmcCa.cert));
    // The "system" store holds the public CA only.
    m_certFile.reset();
    m_certFile.reset(new nuvtest::ScopedEnv("SSL_CERT_FILE", publicCa.cert.c_str()));

    const std::string issuer = c.issuer;
    const CertFiles& ca = issuer == "controller" ? m_controllerCa
                          : issuer == "bmc"      ? bmcCa
                          : issuer == "public"   ? publicCa
                                                 : unknownCa;
    LeafOptions o;
    o.commonName = "ombrix";
    o.altNames = c.altNames;
    o.days = c.days;
    const CertFiles server = m_pki->makeLeaf(ca, "server", o);
    supporttest::OpensslServer peer(server, {"-www"});

    nuvtest::SyslogCapture log;
    HttpClient client;
    HttpRequest get = request("GET", "/");
    HttpResponse reply;
    const int rc = exchange(client, std::string("https://") + c.host + ":" + std::to_string(peer.port()), get, reply);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(reply.status, 200);
    } else {
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Support, PeerVerification,
    ::testing::Values(PeerCase{"ControllerCaWithAddress", "controller", {"IP:127.0.0.1"}, "127.0.0.1", 30, 0, ""},
                      PeerCase{
                          "ControllerCaWithoutAddress", "controller", {"DNS:ombrix.local"}, "127.0.0.1", 30, 0, ""},
                      PeerCase{"SecondCaFile", "bmc", {}, "127.0.0.1", 30, 0, ""},
                      PeerCase{"PublicCaMatchingAddress", "public", {"IP:127.0.0.1"}, "127.0.0.1", 30, 0, ""},
                      PeerCase{"PublicCaMatchingName", "public", {"DNS:localhost"}, "localhost", 30, 0, ""},
                      PeerCase{"PublicCaOtherHostByAddress",
                               "public",
                               {"DNS:other.example"},
                               "127.0.0.1",
                               30,
                               ZQSRV_RC_CantConnect,
                               "IP address mismatch"},
                      PeerCase{"PublicCaOtherHostByName",
                               "public",
                               {"DNS:other.example", "IP:127.0.0.1"},
                               "localhost",
                               30,
                               ZQSRV_RC_CantConnect,
                               "hostname mismatch"},
                      PeerCase{"UnknownCa",
                               "unknown",
                               {"IP:127.0.0.1"},
                               "127.0.0.1",
                               30,
                               ZQSRV_RC_CantConnect,
                               "unable to get local issuer certificate"},
                      PeerCase{"ExpiredControllerCertificate",
                               "controller",
                               {"IP:127.0.0.1"},
                               "127.0.0.1",
                               -1,
                               ZQSRV_RC_CantConnect,
                               "certificate has expired"},
                      PeerCase{"ExpiredPublicCertificate",
                               "public",
                               {"IP:127.0.0.1"},
                               "127.0.0.1",
                               -1,
                               ZQSRV_RC_CantConnect,
                               "certificate has expired"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST_F(SupportTls, OneTrustStoreServesEveryCallerUntilItsConfigurationChanges)
{
    const std::shared_ptr<const crypto::TrustStore> first = crypto::TrustStore::current();
    ASSERT_NE(first, nullptr);
    std::vector<std::thread> callers;
    std::vector<const crypto::TrustStore*> seen(8 * 50, nullptr);
    for (size_t t = 0; t < 8; ++t) {
        callers.emplace_back([&seen, t] {
            for (size_t i = 0; i < 50; ++i) {
                seen[t * 50 + i] = crypto::TrustStore::current().get();
            }
        });
    }
    for (std::thread& c : callers) {
        c.join();
    }
    for (const crypto::TrustStore* s : seen) {
        ASSERT_EQ(s, first.get());
    }

    const CertFiles renewed = m_pki->makeCA("renewed-controller-ca");
    const CertFiles bmc = m_pki->makeCA("bmc-ca");
    const std::string publicStore = m_dir + "/public-store.pem";
    nuvtest::writeFile(publicStore, nuvtest::readFile(bmc.cert));
    const struct
    {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"the CA file rewritten",
         [&] { nuvtest::writeFile(nuvtest::path("/etc/ombrix-ca.pem"), nuvtest::readFile(renewed.cert)); }},
        {"the second CA file made", [&] { nuvtest::writeFile(nuvtest::path("/etc/bmc-ca.pem"), ""); }},
        {"the list of CA files", [] { crypto::SetTrustedCAFiles({"/etc/ombrix-ca.pem"}); }},
        {"the system bundle", [&] { m_certFile.reset(new nuvtest::ScopedEnv("SSL_CERT_FILE", publicStore.c_str())); }},
        {"the system directory", [&] { m_certDir.reset(new nuvtest::ScopedEnv("SSL_CERT_DIR", m_dir.c_str())); }},
    };
    std::shared_ptr<const crypto::TrustStore> before = first;
    for (const auto& row : rows) {
        row.change();
        const std::shared_ptr<const crypto::TrustStore> after = crypto::TrustStore::current();
        ASSERT_NE(after, nullptr) << row.name;
        EXPECT_NE(after, before) << row.name;
        EXPECT_EQ(crypto::TrustStore::current(), after) << row.name;
        before = after;
    }
    // A holder keeps its store while newer ones replace it.
    EXPECT_NE(X509_STORE_get0_objects(first->store()), nullptr);
    crypto::SetTrustedCAFiles({"/etc/ombrix-ca.pem", "/etc/bmc-ca.pem"});
}

TEST_F(SupportTls, ASystemAnchorCountsInTheBundleOrTheHashedDirectory)
{
    const CertFiles publicCa = m_pki->makeCA("public-ca");
    // The same anchor, its subject and key, no longer valid.
    const std::string expiredCa = m_dir + "/public-ca-expired.pem";
    supporttest::runOk(
        {"openssl", "x509", "-in", publicCa.cert, "-signkey", publicCa.key, "-days", "-1", "-out", expiredCa});
    LeafOptions o;
    o.altNames = {"IP:127.0.0.1"};
    supporttest::OpensslServer peer(m_pki->makeLeaf(publicCa, "server", o), {"-www"});
    const struct
    {
        const char* name;
        std::string bundle;    // SSL_CERT_FILE
        std::string directory; // the one certificate of SSL_CERT_DIR, under its hashed name
        int rc;
    } rows[] = {
        {"the bundle alone", publicCa.cert, "", 0},
        {"the hashed directory alone, no bundle", m_dir + "/no-bundle.pem", publicCa.cert, 0},
        {"the bundle behind an expired copy in the directory", publicCa.cert, expiredCa, 0},
        {"an expired copy in the directory alone", m_dir + "/empty-store.pem", expiredCa, ZQSRV_RC_CantConnect},
    };
    int n = 0;
    for (const auto& row : rows) {
        const std::string directory = m_dir + "/system-certs-" + std::to_string(++n);
        nuvtest::makeDirs(directory);
        if (!row.directory.empty()) {
            nuvtest::writeFile(directory + "/anchor.pem", nuvtest::readFile(row.directory));
            supporttest::runOk({"openssl", "rehash", directory});
        }
        m_certFile.reset();
        m_certFile.reset(new nuvtest::ScopedEnv("SSL_CERT_FILE", row.bundle.c_str()));
        m_certDir.reset();
        m_certDir.reset(new nuvtest::ScopedEnv("SSL_CERT_DIR", directory.c_str()));
        nuvtest::SyslogCapture log;
        HttpClient client;
        HttpRequest get = request("GET", "/");
        HttpResponse reply;
        EXPECT_EQ(exchange(client, "https://127.0.0.1:" + std::to_string(peer.port()), get, reply), row.rc) << row.name;
        if (row.rc != 0) {
            EXPECT_NE(log.text().find("certificate has expired"), std::string::npos) << row.name << log.text();
        }
    }
}

TEST_F(SupportTls, ARenewedCaFileIsTrustedFromTheNextConnectionOn)
{
    LeafOptions o;
    o.altNames = {"IP:127.0.0.1"};
    supporttest::OpensslServer old(m_pki->makeLeaf(m_controllerCa, "old", o), {"-www"});
    const CertFiles renewedCa = m_pki->makeCA("renewed-controller-ca");
    supporttest::OpensslServer renewed(m_pki->makeLeaf(renewedCa, "renewed", o), {"-www"});
    const auto get = [](int port) {
        HttpClient client;
        HttpRequest get = request("GET", "/");
        HttpResponse reply;
        return exchange(client, "https://127.0.0.1:" + std::to_string(port), get, reply);
    };
    EXPECT_EQ(get(old.port()), 0);
    EXPECT_EQ(get(renewed.port()), ZQSRV_RC_CantConnect);
    nuvtest::writeFile(nuvtest::path("/etc/ombrix-ca.pem"), nuvtest::readFile(renewedCa.cert));
    EXPECT_EQ(get(renewed.port()), 0);
    EXPECT_EQ(get(old.port()), ZQSRV_RC_CantConnect);
}

TEST_F(SupportNginx, AVerifiedPeerResumesItsSessionWhileTheTrustStaysTheSame)
{
    // nginx answers "r" on a connection that resumed a session.
    const auto handshake = [this] {
        HttpClient client;
        HttpRequest get = request("GET", "/session");
        HttpResponse reply;
        const int rc = exchange(client, m_base, get, reply);
        return rc != 0 ? "failed" : text(reply.body) == "r\n" ? "resumed" : "full";
    };
    EXPECT_STREQ(handshake(), "full");
    EXPECT_STREQ(handshake(), "resumed");
    EXPECT_STREQ(handshake(), "resumed");
    // Another configured CA file is another trust: the peer is verified anew.
    nuvtest::writeFile(nuvtest::path("/etc/bmc-ca.pem"), nuvtest::readFile(m_pki->makeCA("bmc-ca").cert));
    EXPECT_STREQ(handshake(), "full");
    EXPECT_STREQ(handshake(), "resumed");
}

TEST_F(SupportTls, ClientCertificates)
{
    const CertFiles clientCa = m_pki->makeCA("client-ca");
    LeafOptions serverOptions;
    serverOptions.altNames = {"IP:127.0.0.1"};
    const CertFiles server = m_pki->makeLeaf(m_controllerCa, "server", serverOptions);
    LeafOptions clientOptions;
    clientOptions.commonName = "nuv host";
    clientOptions.keyType = "ec:P-384";
    const CertFiles clientCert = m_pki->makeLeaf(clientCa, "client", clientOptions);
    const std::string pfx = m_pki->toPfx(clientCert, "pfx pass");
    const std::string key = m_pki->toPkcs8(clientCert.key, "key pass", true);
    supporttest::OpensslServer peer(server, {"-www", "-Verify", "1", "-CAfile", clientCa.cert});
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.port());

    struct Row
    {
        const char* name;
        std::function<void(Credentials&)> fill;
        int status;
    } rows[] = {
        {"pfx",
         [&](Credentials& c) {
             c.certificate.pfxFile = const_cast<char*>(pfx.c_str());
             c.certificate.keyPassword = const_cast<char*>("pfx pass");
         },
         200},
        {"certificate and key",
         [&](Credentials& c) {
             c.certificate.certificateFile = const_cast<char*>(clientCert.cert.c_str());
             c.certificate.privateKeyFile = const_cast<char*>(key.c_str());
             c.certificate.keyPassword = const_cast<char*>("key pass");
         },
         200},
        {"none", nullptr, 0},
    };
    for (const Row& r : rows) {
        HttpClient client;
        if (r.fill) {
            Credentials c;
            ZeroCredentials(&c);
            c.type = CREDENTIAL_CERTIFICATE_SOURCES;
            r.fill(c);
            ASSERT_EQ(client.UseCredentials(&c), 0) << r.name;
        }
        HttpRequest get = request("GET", "/");
        HttpResponse reply;
        const int rc = exchange(client, url, get, reply);
        if (r.status == 200) {
            EXPECT_EQ(rc, 0) << r.name;
            EXPECT_EQ(reply.status, 200) << r.name;
        } else {
            EXPECT_NE(rc, 0) << r.name << ": the server demands a certificate";
        }
    }
}

// The child's half: under a configuration that allows TLS 1.1 the client must still refuse it.
void SupportTls::refuseTls11UnderPermissiveHost()
{
    LeafOptions o;
    o.altNames = {"IP:127.0.0.1"};
    const CertFiles server = m_pki->makeLeaf(m_controllerCa, "server", o);
    supporttest::OpensslServer peer(server, {"-www", "-tls1_1"});
    // Under this configuration the peer and a plain client do agree on TLS 1.1.
    const auto probe = supporttest::run(
        {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(peer.port()), "-tls1_1"}, "Q\n");
    ASSERT_NE(probe.out.find("Protocol  : TLSv1.1"), std::string::npos) << probe.out << probe.err;

    nuvtest::SyslogCapture log;
    HttpClient client;
    HttpRequest get = request("GET", "/");
    HttpResponse reply;
    EXPECT_EQ(exchange(client, "https://127.0.0.1:" + std::to_string(peer.port()), get, reply), ZQSRV_RC_CantConnect);
    EXPECT_NE(log.text().find("TLS handshake with 127.0.0.1"), std::string::npos) << log.text();
}

// The host's OpenSSL configuration may allow old protocols; the client's own
// minimum must hold anyway. OpenSSL reads its configuration once per process,
// so the check runs in a child of this program with a permissive one.
TEST_F(SupportTls, MinimumProtocolHoldsWhenTheHostAllowsLess)
{
    if (std::getenv("NUVTEST_PERMISSIVE_TLS_CHILD") != nullptr) {
        refuseTls11UnderPermissiveHost();
        return;
    }
    const std::string conf = m_dir + "/permissive.cnf";
    nuvtest::writeFile(conf, "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = defaults\n"
                             "[defaults]\nMinProtocol = TLSv1\nCipherString = ALL:@SECLEVEL=0\n");
    const auto child =
        supporttest::run({"/proc/self/exe", "--gtest_filter=SupportTls.MinimumProtocolHoldsWhenTheHostAllowsLess"}, "",
                         {"OPENSSL_CONF=" + conf, "NUVTEST_PERMISSIVE_TLS_CHILD=1"});
    EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}
