// The operations by name, their result codes, the ETag and the re-login after an
// authorisation failure, over both roads.
#include "controllerhost.h"
#include "credfishlib.h"
#include "credfishlogtext.h"

#include <ostream>

using controllerhost::ControllerTest;

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

const char kManager[] = "/redfish/v1/Managers/1";

// HTTP header names ignore case, so the comparison does too. A missing header gives an empty
// string and cannot be told from an empty value.
std::string header(const Json::Value& entry, const std::string& name)
{
    for (const auto& key : entry["headers"].getMemberNames()) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
            return entry["headers"][key].asString();
        }
    }
    return std::string();
}

} // namespace

TEST(RedfishLibCodes, StatusMapAndLibraryMaps)
{
    // The operation name is matched without regard to case, and the body matters as well as the
    // status: "[]" with 200 is 23 for a read but 0 for a post. Statuses without a code of their
    // own, here 503, 302 and 0, end as 32. Names outside the raw operations give 0 whatever the
    // status, as the last two rows show.
    const struct
    {
        const char* operation;
        int status;
        const char* body;
        int rc;
    } statuses[] = {
        {"rawget", 200, "{}", 0},  {"RAWGET", 200, "[]", 23},  {"rawpost", 200, "[]", 0}, {"rawpatch", 201, "", 0},
        {"rawput", 412, "{}", 17}, {"rawget", 500, "{}", 18},  {"rawpatch", 204, "", 20}, {"rawpost", 400, "{}", 21},
        {"rawget", 401, "{}", 22}, {"rawdelete", 404, "", 72}, {"rawput", 415, "{}", 99}, {"rawget", 503, "{}", 32},
        {"rawget", 0, "", 32},     {"rawget", 302, "{}", 32},  {"zqrimbo", 500, "", 0},   {"DownloadComp", 0, "", 0},
    };
    for (const auto& row : statuses) {
        EXPECT_EQ(CRedfishLib::validateOutput(QString::fromLatin1(row.operation), row.status, row.body), row.rc)
            << row.operation << " " << row.status;
    }
    // One library error maps differently on each road. The channel map tells -5, -8 and -13 apart
    // as 124, 125 and 128, where the connect map gives 1. For -11 it is the reverse: 1 on the
    // channel and 131 on connecting. -7 and -12 are the plain failure 1 on both.
    const struct
    {
        int code;
        int channel;
        int vnic;
    } codes[] = {{0, 0, 0}, {-5, 124, 1}, {-8, 125, 1}, {-13, 128, 1}, {-11, 1, 131}, {-7, 1, 1}, {-12, 1, 1}};
    for (const auto& row : codes) {
        EXPECT_EQ(CRedfishLib::mapLibraryError(row.code), row.channel) << row.code;
        EXPECT_EQ(CRedfishLib::mapConnectError(row.code), row.vnic) << row.code;
    }
}

TEST(RedfishLibCodes, EtagsLoseTheirQuotesAndWeakMark)
{
    // The header name is matched in any case. W/"12" loses first the weak mark and then the
    // quotes, leaving 12, while a value without quotes stays as it is. A response without an ETag
    // gives an empty string.
    const struct
    {
        const char* name;
        const char* value;
        const char* etag;
    } rows[] = {
        {"ETag", "\"abc\"", "abc"},
        {"etag", "W/\"12\"", "12"},
        {"ETAG", "plain", "plain"},
        {"X-Other", "\"x\"", ""},
    };
    for (const auto& row : rows) {
        zqsrv::HttpResponse response;
        // An unrelated header comes first, so the lookup has to go past it to find the ETag.
        zqsrv::AddHttpHeader(response.headers, "Content-Type", "application/json");
        zqsrv::AddHttpHeader(response.headers, row.name, row.value);
        EXPECT_EQ(CRedfishLib::etagOf(response).toStdString(), row.etag) << row.name << " " << row.value;
    }
}

TEST(RedfishLibCodes, LoggedTextsHideSecrets)
{
    // The escaped quote in pw\"x must not end the value early, or the rest of the password would
    // be shown. Spaces around the colon are kept. In a link, everything from after the slashes up
    // to and including the @ is replaced, so u:p@host becomes <********>host. The last row shows
    // that an ordinary error code passes unchanged.
    const struct
    {
        const char* body;
        const char* shown;
    } rows[] = {
        {R"({"UserName":"admin","Password":"pw\"x"})", R"({"UserName":"admin","Password":"***"})"},
        {R"({"X-Auth-Token" : "t0k", "AppToken":"a"})", R"({"X-Auth-Token" : "***", "AppToken":"***"})"},
        {R"({"Image":"https://u:p@host/iso"})", R"({"Image":"https://<********>host/iso"})"},
        {R"({"error":{"code":"Base.1.0.GeneralError"}})", R"({"error":{"code":"Base.1.0.GeneralError"}})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CRedfishLogText::replyBody(row.body).toStdString(), row.shown) << row.body;
    }
    // A bare link goes through its own function, with the same replacement as a link inside a
    // body.
    EXPECT_EQ(CRedfishLogText::link(QStringLiteral("https://u:p@h/x")).toStdString(), "https://<********>h/x");
}

namespace {

// Logged in over the virtual NIC with the simulator's account.
class VnicCalls : public ControllerTest
{
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        startVnic();
        sim().seed(kManager, R"({"Id":"1","Name":"Manager"})");
        lib = std::make_unique<CRedfishLib>(q(sim().userName()), q(sim().password()), true, QString(), QString(),
                                            QString());
        // A fatal failure here makes the test framework skip the test body, so the tests can rely
        // on a logged-in object.
        ASSERT_TRUE(lib->isLoggedIn());
        // Throws away the requests of the construction and login, so each test counts its own from
        // zero.
        newRequests();
    }
    void TearDown() override
    {
        // The object must go before the simulator does, because its destructor logs out at the
        // controller.
        lib.reset();
        ControllerTest::TearDown();
    }
    int call(const char* operation, const std::string& link = kManager, const std::string& body = std::string())
    {
        // Both outputs are emptied first, so that a value left from an earlier call cannot satisfy
        // a check.
        response.clear();
        etag.clear();
        return lib->executeRedfishCall(QString::fromLatin1(operation), q(link), q(body), response, etag, 0);
    }

    std::unique_ptr<CRedfishLib> lib;
    QByteArray response;
    QString etag;
};

} // namespace

TEST_F(VnicCalls, RepliesBecomeResultCodesWithTheirBodyAndEtag)
{
    EXPECT_EQ(call("RawGet"), 0);
    EXPECT_TRUE(response.contains("\"Manager\""));
    EXPECT_FALSE(etag.isEmpty());
    EXPECT_FALSE(etag.contains(QLatin1Char('"')) || etag.startsWith(QLatin1String("W/"))) << etag.toStdString();
    Json::Value sent = newRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(sent[0], "X-DXLV-RVX-PROVIDER-ID"), "") << "reads carry no provider id";

    const struct
    {
        const char* operation;
        int status;
        const char* body; // null: the simulator's error body
        int rc;
    } rows[] = {
        {"rawget", 200, "[]", 23},       {"rawpost", 200, "[]", 0},    {"rawpatch", 204, nullptr, 20},
        {"rawput", 412, nullptr, 17},    {"rawget", 500, nullptr, 18}, {"rawpost", 400, nullptr, 21},
        {"rawdelete", 404, nullptr, 72}, {"rawput", 415, nullptr, 99}, {"rawget", 503, nullptr, 32},
    };
    for (const auto& row : rows) {
        // For the first row this builds
        // {"uri":"/redfish/v1/Managers/1","count":1,"status":200,"body":"[]"}. A count of 1 uses
        // the fault up on this row's request, so it cannot spill into the next. The body is put
        // between quotes without escaping, so a row's body must not contain quotes.
        std::string f = std::string(R"({"uri":")") + kManager + R"(","count":1,"status":)" + std::to_string(row.status);
        if (row.body != nullptr) {
            f += std::string(R"(,"body":")") + row.body + "\"";
        }
        fault(f + "}");
        EXPECT_EQ(call(row.operation, kManager, R"({"Name":"x"})"), row.rc) << row.operation << " " << row.status;
        // A failing call still hands the controller's error body to the caller, who needs it for
        // the extended message.
        if (row.status >= 400) {
            EXPECT_TRUE(response.contains("@Message.ExtendedInfo")) << row.operation << " " << row.status;
        }
    }
    sent = newRequests();
    // Nine rows give nine requests: none of these statuses leads to a repeat or a new login. This
    // also makes the index of a request equal to its row, so sent[1] below is the rawpost.
    ASSERT_EQ(sent.size(), sizeof(rows) / sizeof(rows[0]));
    EXPECT_EQ(header(sent[1], "X-DXLV-RVX-PROVIDER-ID"), "NUV-PROVIDER") << "writes carry it";
    EXPECT_EQ(sent[1]["body"].asString(), R"({"Name":"x"})");
    EXPECT_TRUE(logged("HTTP status: 503"));
    EXPECT_FALSE(logged("{\"Name\":\"x\"}")) << "request bodies are never logged";

    // An unknown operation name is refused with 1 before anything is sent, which the empty request
    // log confirms.
    EXPECT_EQ(call("rawfetch"), 1);
    EXPECT_TRUE(logged("The provided operation does not correspond to any of the existing calls"));
    EXPECT_EQ(newRequests().size(), 0u);
}

TEST_F(VnicCalls, AnUnauthorisedRequestLogsInAgainAndIsRepeatedOnce)
{
    // With one fault the first GET gets 401, one login follows and the repeated GET succeeds: 2
    // GETs, 1 login, result 0. With two faults the repeat is refused as well. A second login is
    // then posted, but there is no third GET, and the caller gets 22.
    const struct
    {
        const char* name;
        int faults;
        int rc;
        int gets;
        int logins;
    } rows[] = {{"accepted after the re-login", 1, 0, 2, 1}, {"refused again", 2, 22, 2, 2}};
    for (const auto& row : rows) {
        fault(std::string(R"({"uri":")") + kManager + R"(","method":"GET","status":401,"count":)" +
              std::to_string(row.faults) + "}");
        EXPECT_EQ(call("rawget"), row.rc) << row.name;
        const Json::Value sent = newRequests();
        EXPECT_EQ(count(sent, "GET", kManager), row.gets) << row.name;
        EXPECT_EQ(count(sent, "POST", "/redfish/v1/SessionService/Sessions"), row.logins) << row.name;
        EXPECT_TRUE(lib->isLoggedIn()) << row.name;
        // Faults that a row did not use up would otherwise hit the requests of the next one.
        sim().clearFaults();
    }

    // Credentials the controller no longer takes: 22 after one failed re-login, which is
    // not repeated within the call.
    control(R"({"cmd":"remove-account","user":")" + sim().userName() + "\"}");
    // Removing the account makes the new login fail, and expiring the sessions makes the GET be
    // refused in the first place. Both are needed to reach the failed re-login.
    sim().expireSessions();
    EXPECT_EQ(call("rawget"), 22);
    EXPECT_TRUE(logged("Error value from re-login is : -8"));
    EXPECT_TRUE(logged("Invalid Credentials."));
    const Json::Value sent = newRequests();
    EXPECT_EQ(count(sent, "GET", kManager), 1);
    EXPECT_EQ(count(sent, "POST", "/redfish/v1/SessionService/Sessions"), 1);
}

TEST_F(ControllerTest, TheApplicationAccountLogsInAgainAfterAnExpiredSession)
{
    startVnic();
    addAppAccount();
    // Without a user name and password, the token in the store is the one way to log in, both now
    // and after the expiry.
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    ASSERT_TRUE(lib.isLoggedIn());
    sim().expireSessions();
    QByteArray response;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/SessionService"), QString(),
                                     response, etag, 0),
              0);
    EXPECT_TRUE(response.contains("SessionService"));
    // One success comes from the construction and at least one more from the re-login inside the
    // call.
    EXPECT_GE(loggedCount("login with Appid returned success"), 2);
}

TEST_F(ControllerTest, WithoutALoginTheVirtualNicAnswersUnauthorisedAtOnce)
{
    startVnic();
    // Neither credentials nor an application account exist, so there is nothing a re-login could
    // use.
    CRedfishLib lib(QString(), QString(), true, QString(), QString(), QString());
    ASSERT_FALSE(lib.isLoggedIn());
    // Drops the requests of the construction, so that the count below covers the single GET.
    newRequests();
    QByteArray response;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1/SessionService"), QString(),
                                     response, etag, 0),
              22);
    EXPECT_EQ(newRequests().size(), 1u) << "no re-login";

    // A controller that is gone: the connection fails (1), and the reply status 0 gives 32.
    sim().stop();
    EXPECT_EQ(
        lib.executeRedfishCall(QStringLiteral("rawget"), QStringLiteral("/redfish/v1"), QString(), response, etag, 0),
        32);
    EXPECT_TRUE(logged("Error value from Transaction is : -7"));
}

namespace {

// The channel road: a 401 arrives as 125, which leads to a re-login only with login data.
struct ChannelRelogin
{
    const char* name;
    int securityState;
    bool credentials;
    // The result of the call: 0 when the repeated request succeeds, 125 when the refusal is passed
    // on.
    int rc;
    int redfishRequests; // the GETs the controller saw
};

// The test framework finds this by its name and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const ChannelRelogin& row, std::ostream* os)
{
    *os << row.name;
}

// The one injected 401 hits the first GET. With credentials a login and a second GET follow,
// giving 0 after 2 requests. Without login data the call stops after that GET with 125.
const ChannelRelogin kChannelRelogins[] = {
    {"WithCredentials", 4, true, 0, 2},
    {"WithoutLoginData", 3, false, 125, 1},
};

class ChannelCalls : public ControllerTest, public ::testing::WithParamInterface<ChannelRelogin>
{
};

} // namespace

TEST_P(ChannelCalls, UnauthorisedIsAccessDeniedAndRepeatedOnceWithLoginData)
{
    const ChannelRelogin& row = GetParam();
    // The skip leaves the test body at once, so sim() is not touched when there is no simulator.
    if (!startChannel(6, row.securityState)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    const QString user = row.credentials ? q(sim().userName()) : QString();
    const QString password = row.credentials ? q(sim().password()) : QString();
    CRedfishLib lib(user, password, false, QString(), QString(), QString());
    ASSERT_EQ(lib.ombrixType(), 6);
    sim().seed(kManager, R"({"Id":"1"})");
    // Requests of the construction are dropped before the fault is set, so the GETs counted below
    // are those of this one call.
    newRequests();
    fault(std::string(R"({"uri":")") + kManager + R"(","status":401,"count":1})");
    QByteArray response;
    QString etag;
    EXPECT_EQ(lib.executeRedfishCall(QStringLiteral("rawget"), q(kManager), QString(), response, etag, 0), row.rc);
    const Json::Value sent = newRequests();
    EXPECT_EQ(count(sent, "GET", kManager), row.redfishRequests);
    for (const Json::Value& entry : sent) {
        EXPECT_FALSE(entry["headers"].isMember("OData-Version")) << "the legacy tree takes no OData-Version";
    }
    if (row.rc == 0) {
        EXPECT_TRUE(response.contains("\"Id\""));
    }
}

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Roads, ChannelCalls, ::testing::ValuesIn(kChannelRelogins),
                         [](const ::testing::TestParamInfo<ChannelRelogin>& info) { return info.param.name; });

TEST(RedfishLibCodes, ReloginDecisionsOverTheChannel)
{
    // 22 and 124 ask for a new login even without stored login data. 125 does so when there are
    // credentials or a certificate. 128 depends on the state alone: exactly "Production" refuses
    // it, while an empty or lower-case text counts as another state and allows it. Other codes,
    // such as 18 and 72, do not lead to a login even with all login data present.
    const struct
    {
        int rc;
        bool credentials;
        bool certificate;
        const char* state;
        bool relogin;
    } rows[] = {
        {22, false, false, "Production", true},
        {124, false, false, "Production", true},
        {125, false, false, "FIPS", false},
        {125, true, false, "Production", true},
        {125, false, true, "Production", true},
        {128, false, false, "Production", false},
        {128, false, false, "FIPS", true},
        {128, false, false, "", true},
        {128, false, false, "production", true},
        {18, true, true, "FIPS", false},
        {72, true, true, "", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CRedfishLib::reloginWanted(row.rc, row.credentials, row.certificate, QString::fromLatin1(row.state)),
                  row.relogin)
            << row.rc << " " << row.credentials << row.certificate << " " << row.state;
    }
}
