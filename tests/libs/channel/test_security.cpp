/*
 * Tests secured channels from the certificate check and key agreement to logins, packet tags and
 * size limits. Credentials are set through a call that takes no channel, and the first exchange on
 * a new channel then runs the handshake and any login. Refusals therefore show up as the status of
 * that exchange, not of the create. Tests judge the outcome by that status, by log messages and by
 * the packets and sessions the simulator reports; command 0x0141 marks a key agreement, 0x0078 a
 * password login or logout, and 0x014A a certificate login.
 */
#include "channelfixture.h"

#include "cclock.h"
#include "tunl.h"
#include "wirebytes.h"
#include "zqcredentials.h"
#include "zqcrypto.h"
#include "zqlog.h"

#include <cstring>

using namespace channeltest;

namespace {

const uint16_t kFandril = 0x0124;

// One exchange of GetFandrilInfo (a secured command) on a fresh ordinary channel.
int fandrilOnNewChannel(HCHANNEL* keep = nullptr)
{
    HCHANNEL h = nullptr;
    int status = TunlCreate(&h);
    if (status != 0) {
        return status;
    }
    std::vector<uint8_t> request = packet(kFandril, 8);
    uint8_t reply[24] = {};
    status = TunlPacketExchange(h, request.data(), reply, sizeof(reply));
    // A caller that passes keep gets the channel even when the exchange failed, and has to close
    // it. After a failed create, keep is left untouched.
    if (keep != nullptr) {
        *keep = h;
    } else {
        TunlClose(h);
    }
    return status;
}

// Reuses a channel that is already negotiated, so it shows whether the existing session still
// works.
int fandril(HCHANNEL h)
{
    std::vector<uint8_t> request = packet(kFandril, 8);
    uint8_t reply[24] = {};
    return TunlPacketExchange(h, request.data(), reply, sizeof(reply));
}

// Credentials of a user name and password, processed by the library.
int usePassword(const std::string& user, const std::string& password)
{
    zqsrv::Credentials c;
    // Zeroed first, so that only the fields set below carry a value. The casts are needed because
    // the fields are pointers to non-const characters.
    zqsrv::ZeroCredentials(&c);
    c.type = zqsrv::CREDENTIAL_USER_PLAIN;
    c.user.userName = const_cast<char*>(user.c_str());
    c.user.password = const_cast<char*>(password.c_str());
    return TunlUseCredentials(&c);
}

int useCertificate(const ClientCert& cert)
{
    zqsrv::Credentials c;
    zqsrv::ZeroCredentials(&c);
    c.type = zqsrv::CREDENTIAL_CERTIFICATE_SOURCES;
    // Certificate and key are passed as PEM text, with lengths that leave out the terminating
    // null.
    c.certificate.certificateData = reinterpret_cast<const uint8_t*>(cert.certPem.data());
    c.certificate.certificateLength = cert.certPem.size();
    c.certificate.privateKeyData = reinterpret_cast<const uint8_t*>(cert.keyPem.data());
    c.certificate.privateKeyLength = cert.keyPem.size();
    return TunlUseCredentials(&c);
}

} // namespace

class SecurityTest : public ChannelTest
{
protected:
    Json::Value sessions() { return control(R"({"cmd":"sessions"})")["sessions"]; }
};

TEST_F(SecurityTest, TheControllerCertificateDecidesWhetherTheHandshakeGoesOn)
{
    // Self-signed and factory default certificates only leave a warning and the handshake goes on;
    // an unknown issuer stops it with an error.
    struct Row
    {
        const char* kind;
        int expected;
        int level; // of the message it leaves, -1 for none
        const char* message;
    } rows[] = {
        {"good", 0, -1, ""},
        {"self-signed", 0, zqsrv::ZQ_LOG_WARN, "self-signed"},
        {"default-issuer", 0, zqsrv::ZQ_LOG_WARN, "factory default"},
        {"unknown-ca", TUNLERR_AccessDenied, zqsrv::ZQ_LOG_ERROR, "failed validation"},
    };
    startSim();
    Library lib;
    packets();
    for (const Row& row : rows) {
        // Takes effect because each row opens a new channel, and with it a new handshake.
        certificate(row.kind);
        // Also the index of the first message this row adds, which is why the row asserts that the
        // list has grown before it reads after[before].
        const size_t before = messages().size();
        EXPECT_EQ(fandrilOnNewChannel(), row.expected) << row.kind;
        const auto after = messages();
        if (row.level < 0) {
            EXPECT_EQ(after.size(), before) << row.kind;
        } else {
            ASSERT_GT(after.size(), before) << row.kind;
            EXPECT_EQ(after[before].first, row.level) << row.kind;
            EXPECT_NE(after[before].second.find(row.message), std::string::npos) << row.kind << after[before].second;
        }
        const Json::Value all = packets();
        const auto agreements = packetsOf(all, 0x0141);
        const auto commands = packetsOf(all, kFandril);
        // A refused certificate ends things before the key agreement, so neither that nor the
        // command is ever sent.
        EXPECT_EQ(agreements.size(), row.expected == 0 ? 1u : 0u) << row.kind;
        ASSERT_EQ(commands.size(), row.expected == 0 ? 1u : 0u) << row.kind;
        if (!commands.empty()) {
            EXPECT_TRUE(commands[0]["secured"].asBool()) << row.kind;
            EXPECT_EQ(commands[0]["flags"].asInt(), 1) << row.kind;
        }
    }
}

TEST_F(SecurityTest, ABadSignatureOverTheControllersKeyEndsTheHandshake)
{
    startSim();
    Library lib;
    // Command 320 is 0x0140, the step before the key agreement 0x0141, in which the controller
    // presents its signed public key.
    fault(R"("fault":"signature","command":320)");
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);
    EXPECT_TRUE(hasMessage(zqsrv::ZQ_LOG_ERROR, "Unable to verify Ombrix's ECDH public key"));
    EXPECT_TRUE(packetsOf(packets(), 0x0141).empty()) << "no key agreement after a bad signature";
    // The fault applied once, so a new channel gets through.
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_Success);
}

TEST_F(SecurityTest, AReplyWithABadTagFailsAloneAndTheCountersStayAligned)
{
    startSim();
    Library lib;
    HCHANNEL h = nullptr;
    ASSERT_EQ(fandrilOnNewChannel(&h), 0);
    fault(R"("fault":"tag","command":292)");
    EXPECT_EQ(fandril(h), TUNLERR_AccessDenied);
    EXPECT_NE(debugLog().find("GCM tag mismatch"), std::string::npos);
    EXPECT_EQ(TunlNeedsReset(h), 0);
    // If the failed reply had put the two sides' counters out of step, these exchanges would fail
    // their tag checks too.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fandril(h), TUNLERR_Success) << i;
    }
    // Counts from the start of the test: the first handshake is the only one, so the bad tag did
    // not cause another.
    EXPECT_EQ(packetsOf(packets(), 0x0141).size(), 1u) << "one negotiation for all of it";
    TunlClose(h);
}

TEST_F(SecurityTest, CnsaNeedsFirmwareOneFortyOfGenerationFive)
{
    // Security state 6 needs at least version 1.40, so 1.39 fails and 1.40 passes. State 5 has no
    // such demand and passes with 1.39.
    struct Row
    {
        int securityState;
        int minor;
        int expected;
    } rows[] = {
        {6, 39, TUNLERR_AccessDenied},
        {6, 40, TUNLERR_Success},
        {5, 39, TUNLERR_Success},
    };
    startSim();
    Library lib;
    for (const Row& row : rows) {
        // Builds the members of a scenario; the first row gives
        // "major":1,"minor":39,"securityState":6.
        scenario(R"("major":1,"minor":)" + std::to_string(row.minor) + R"(,"securityState":)" +
                 std::to_string(row.securityState));
        // A login is required above production; without one the command itself is refused.
        ASSERT_EQ(usePassword(sim().userName(), sim().password()), 0);
        EXPECT_EQ(fandrilOnNewChannel(), row.expected) << row.securityState << " 1." << row.minor;
    }
    EXPECT_TRUE(hasMessage(zqsrv::ZQ_LOG_ERROR, "SuiteB/CNSA requires Ombrix 5 v1.40 or later"));
}

TEST_F(SecurityTest, SecuredPacketsGrowBy48BytesUpToThePacketLimit)
{
    startSim();
    Library lib;
    HCHANNEL h = nullptr;
    ASSERT_EQ(fandrilOnNewChannel(&h), 0);
    packets();
    uint8_t reply[24] = {};
    // 4048 bytes plus 48 make exactly 4096, the packet limit. One byte more would make 4097, so
    // that request is refused before anything is sent.
    std::vector<uint8_t> largest = packet(kFandril, 4048);
    EXPECT_EQ(TunlPacketExchange(h, largest.data(), reply, sizeof(reply)), TUNLERR_Success);
    std::vector<uint8_t> tooLarge = packet(kFandril, 4049);
    EXPECT_EQ(TunlPacketExchange(h, tooLarge.data(), reply, sizeof(reply)), TUNLERR_InvalidSize);
    const Json::Value all = packets();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["size"].asInt(), 4096);
    EXPECT_TRUE(all[0]["secured"].asBool());
    EXPECT_NE(debugLog().find("Packet is too large"), std::string::npos);
    TunlClose(h);
}

TEST_F(SecurityTest, APasswordLoginOpensASessionThatTheCloseEnds)
{
    startSim();
    Library lib;
    ASSERT_EQ(usePassword(sim().userName(), sim().password()), 0);
    EXPECT_EQ(TunlHasCredentials(), 1);
    HCHANNEL h = nullptr;
    ASSERT_EQ(fandrilOnNewChannel(&h), 0);
    uint8_t key[64] = {};
    // The length works both ways: it goes in as the size of the buffer and comes back as the size
    // of the key, here 64 in and 32 out.
    int length = sizeof(key);
    ASSERT_EQ(TunlGetSessionKey(h, key, &length), 0);
    EXPECT_EQ(length, 32);
    const Json::Value open = sessions();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["user"].asString(), sim().userName());
    uint32_t privileges = 0;
    EXPECT_EQ(TunlGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 0x1FFu);

    // One byte short of the key's 32.
    int small = 31;
    EXPECT_EQ(TunlGetSessionKey(h, key, &small), TUNLERR_BufferTooSmall);
    EXPECT_EQ(TunlClose(h), 0);
    const auto logins = packetsOf(packets(), 0x0078);
    // Login and logout share one command number. The first packet must be the login and the last
    // the logout, with operation 1; others between them do not matter.
    ASSERT_GE(logins.size(), 2u);
    EXPECT_EQ(logins[0]["sequence"].asInt(), 0xFF05);
    EXPECT_EQ(logins.back()["sequence"].asInt(), 0xFF06);
    EXPECT_EQ(logins.back()["operation"].asInt(), 1);
    EXPECT_EQ(sessions().size(), 0u);
    // Here npos is the wanted result: the password must appear neither in the simulator's request
    // log nor in the debug log.
    EXPECT_EQ(nuvtest::readFile(sim().stateDir() + "/requests.log").find(sim().password()), std::string::npos);
    EXPECT_EQ(debugLog().find(sim().password()), std::string::npos);
}

TEST_F(SecurityTest, ARefusedLoginFailsThePreparation)
{
    startSim();
    Library lib;
    // Setting the credentials succeeds even with a wrong password, because it is only checked when
    // a channel logs in.
    ASSERT_EQ(usePassword(sim().userName(), "wrong-password"), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);
    EXPECT_TRUE(hasMessage(zqsrv::ZQ_LOG_ERROR, "refused the channel login"));
    EXPECT_EQ(TunlVerifyCredentials(), TUNLERR_AccessDenied);
    const auto logins = packetsOf(packets(), 0x0078);
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0]["user"].asString(), sim().userName());
    EXPECT_EQ(debugLog().find("wrong-password"), std::string::npos);

    EXPECT_NE(debugLog().find("TunlVerifyCredentials: Security is required"), std::string::npos);
    // The new credentials replace the refused ones, with no restart of the library.
    ASSERT_EQ(usePassword(sim().userName(), sim().password()), 0);
    EXPECT_EQ(TunlVerifyCredentials(), TUNLERR_Success);

    // A session token is no channel login.
    zqsrv::Credentials token;
    zqsrv::ZeroCredentials(&token);
    token.type = zqsrv::CREDENTIAL_SESSION_TOKEN;
    std::strcpy(token.token, "0123456789abcdef");
    // Sixteen characters without the terminating null that strcpy also writes.
    token.tokenLength = 16;
    // Accepted here; the type is only turned down when a channel tries to log in with it.
    ASSERT_EQ(TunlUseCredentials(&token), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);
    EXPECT_NE(debugLog().find("Invalid CredentialType"), std::string::npos);
}

TEST_F(SecurityTest, WithoutCredentialsNoSessionIsMadeOrEnded)
{
    startSim();
    Library lib;
    zqsrv::Credentials none;
    zqsrv::ZeroCredentials(&none);
    none.type = zqsrv::CREDENTIAL_NONE;
    ASSERT_EQ(TunlUseCredentials(&none), 0);
    HCHANNEL h = nullptr;
    // The controller checks the zero session id that secured packets then carry.
    ASSERT_EQ(fandrilOnNewChannel(&h), 0);
    uint8_t key[32];
    int length = sizeof(key);
    // NotSupported and not NotReady: the channel is fully prepared, but without a login there is
    // no session key to hand out.
    EXPECT_EQ(TunlGetSessionKey(h, key, &length), TUNLERR_NotSupported);
    TunlClose(h);
    EXPECT_TRUE(packetsOf(packets(), 0x0078).empty());
    // Starts at 1, so that the 0 below proves the call wrote its result.
    uint32_t privileges = 1;
    EXPECT_EQ(TunlGetUserPrivileges(&privileges), 0) << "one check, not a loop, when nothing logs in";
    EXPECT_EQ(privileges, 0u);
}

TEST_F(SecurityTest, ACertificateLoginSignsTheKeyAgreement)
{
    startSim();
    Library lib;
    // Issued by the simulator's own authority, so the controller accepts it. The "stranger"
    // certificate further down names no issuer files and is refused.
    ASSERT_EQ(useCertificate(makeClientCert(sim().stateDir() + "/ca.pem", sim().stateDir() + "/ca.key", "host-agent")),
              0);
    HCHANNEL h = nullptr;
    ASSERT_EQ(fandrilOnNewChannel(&h), 0);
    uint32_t privileges = 0;
    EXPECT_EQ(TunlGetUserPrivileges(&privileges), 0);
    // The low 31 bits are all set, compared with the nine bits of 0x1FF for the password login
    // above.
    EXPECT_EQ(privileges, 0x7FFFFFFFu);
    const Json::Value open = sessions();
    ASSERT_EQ(open.size(), 1u);
    // The session's user is the name the certificate was made with.
    EXPECT_EQ(open[0]["user"].asString(), "host-agent");
    const auto logins = packetsOf(packets(), 0x014A);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["sequence"].asInt(), 0xFF07);
    TunlClose(h);

    ASSERT_EQ(useCertificate(makeClientCert("", "", "stranger")), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);

    // A certificate without its private key cannot sign.
    zqsrv::crypto::PublicKeyContext context;
    const ClientCert c = makeClientCert("", "", "no-key");
    // Only the certificate is imported. The credentials are still accepted, and the login fails
    // later, when the key agreement has to be signed.
    ASSERT_EQ(context->ImportCertificate(c.certPem.data(), c.certPem.size(), zqsrv::crypto::ENCODING_PEM), 0);
    zqsrv::Credentials borrowed;
    zqsrv::ZeroCredentials(&borrowed);
    borrowed.type = zqsrv::CREDENTIAL_CERTIFICATE_CONTEXT;
    borrowed.publicKey.context = &context;
    ASSERT_EQ(TunlUseCredentials(&borrowed), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);
    EXPECT_NE(debugLog().find("Client certificate private key is required"), std::string::npos);
    // The credentials point at context, a local that is destroyed before the Library, so they are
    // cleared while it still exists.
    TunlClearCredentials();
}

TEST_F(SecurityTest, AboveProductionTheControllerWantsALogin)
{
    startSim();
    scenario(R"("securityState":4)");
    Library lib;
    EXPECT_EQ(TunlGetSecuritySupport(), 3);
    EXPECT_EQ(TunlIsSecurityRequired(), 1);
    EXPECT_EQ(TunlHasCredentials(), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_AccessDenied);
    // The command did reach the controller, so the handshake itself works without a login and it
    // is the controller that refuses the command.
    const auto refused = packetsOf(packets(), kFandril);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["refused"].asString(), "login required");

    ASSERT_EQ(usePassword(sim().userName(), sim().password()), 0);
    EXPECT_EQ(fandrilOnNewChannel(), TUNLERR_Success);
}

// The generation is learnt once per process, so each row needs a process of its own, as ctest
// runs every case.
struct GenerationRow
{
    const char* name;
    int controllerType;
    int generationByte;
    int securityState;
    bool disabled;
    // 1 goes with channels in the clear, 2 with secured channels, and 3 with secured channels that
    // are also required.
    int support; // TunlGetSecuritySupport
    bool secured;
};

// googletest finds this overload by the type of its argument and prints the row's name instead of
// its raw bytes.
void PrintTo(const GenerationRow& row, std::ostream* out)
{
    *out << row.name;
}

class GenerationTest : public ChannelTest, public ::testing::WithParamInterface<GenerationRow>
{
};

TEST_P(GenerationTest, TheControllerTypeGivesTheGenerationAndWhetherChannelsAreSecured)
{
    const GenerationRow row = GetParam();
    startSim();
    // Set before the Library starts, as the generation is read only once and a later change would
    // go unnoticed.
    scenario(R"("controllerType":)" + std::to_string(row.controllerType) + R"(,"generation":)" +
             std::to_string(row.generationByte) + R"(,"securityState":)" + std::to_string(row.securityState));
    Library lib;
    if (row.disabled) {
        // Has to come before the first question about support, which already reflects it.
        TunlDisableSecurity();
    }
    EXPECT_EQ(TunlGetSecuritySupport(), row.support);
    EXPECT_EQ(TunlIsSecuritySupported(), row.secured ? 1 : 0);
    // Only the row with state 4 gets here; without a login the controller would refuse its
    // command.
    if (row.securityState > 3) {
        ASSERT_EQ(usePassword(sim().userName(), sim().password()), 0);
    }
    // The command succeeds in every row; what differs is whether its packet was secured.
    EXPECT_EQ(fandrilOnNewChannel(), 0);
    const auto commands = packetsOf(packets(), kFandril);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["secured"].asBool(), row.secured);
}

// Type 4 stays unsecured although its generation byte is 5, and type 6 does with a byte of 0,
// while type 7 is secured with a byte of 6. The last row would be secured too if security were not
// switched off. The row names become part of the test names, so they must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(Types, GenerationTest,
                         ::testing::Values(GenerationRow{"Type4IsGeneration2", 4, 5, 3, false, 1, false},
                                           GenerationRow{"Type6WithoutGenerationIs3", 6, 0, 3, false, 1, false},
                                           GenerationRow{"Type7Generation6", 7, 6, 3, false, 2, true},
                                           GenerationRow{"HighSecurity", 7, 6, 4, false, 3, true},
                                           GenerationRow{"SwitchedOff", 7, 5, 3, true, 1, false}),
                         [](const ::testing::TestParamInfo<GenerationRow>& info) { return info.param.name; });
