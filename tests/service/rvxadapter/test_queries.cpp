// The controller state queries and the guidance texts against the simulated controller,
// over the virtual NIC and over the host channel.
#include "adaptertest.h"

#include "jsontext.h"
#include "simhost.h"

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// The test writes this file to make the service count as running. Leaving it out is how a row
// describes a stopped service.
const char kPidFile[] = "/var/run/rizere/daemon-nuv-nuv.pid";

// What one call of the guidance printed.
std::string guidance(CRVXAdapter& adapter)
{
    // Compares the returned text with the captured output on each call, so a test that checks the
    // printed text has checked the answer too. An empty answer must print nothing, not even a
    // newline.
    QString answered;
    const std::string printed = nuvtest::captureStdout([&] { answered = adapter.getCommunicationFailureText(); });
    EXPECT_EQ(printed, answered.isEmpty() ? std::string() : answered.toStdString() + "\n")
        << "the answer is what was printed";
    return printed;
}

// The guidance text of that name, as the console shows it (guidance.txt beside this file).
std::string golden(const std::string& name)
{
    const std::string all = nuvtest::readFile(nuvtest::sourceDir() + "/tests/service/rvxadapter/guidance.txt");
    // Each text is one line of the form "name: text". The first match in the file wins, so a name
    // followed by a colon and a space must not turn up earlier in the file.
    const std::string key = name + ": ";
    const size_t at = all.find(key);
    EXPECT_NE(at, std::string::npos) << name;
    // An ASSERT cannot be used in a function that returns a value, so the failed search has to
    // return by itself before the position is used.
    if (at == std::string::npos) {
        return std::string();
    }
    const size_t start = at + key.size();
    // The newline is kept, because the printed text ends with one. If the last line had none, npos
    // + 1 would wrap to 0 and the length to a huge number, and substr would stop at the end of the
    // file.
    return all.substr(start, all.find('\n', start) + 1 - start);
}

class VnicQueries : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        startVnic();
        addAppAccount();
    }
    // Expects the text of a whole JSON array, while securityService() takes bare members without
    // the braces.
    void managedBy(const std::string& namesJson)
    {
        control(R"({"cmd":"external-managers","names":)" + namesJson + "}");
    }
    void securityService(const std::string& members) { control(R"({"cmd":"security-service",)" + members + "}"); }
};

} // namespace

TEST_F(VnicQueries, ManagersAnswerWhetherTheyRead)
{
    OpenAdapter adapter;
    QString etag;
    EXPECT_FALSE(adapter.isManagersReachable(etag)) << "no Managers collection yet";
    sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
    sim().seed("/redfish/v1/Managers/1", R"({"Id":"1"})");
    EXPECT_TRUE(adapter.isManagersReachable(etag));
    EXPECT_FALSE(etag.isEmpty());
    // Three failures cover the three attempts of one read. With fewer, a later attempt would
    // succeed and hide the error.
    fault(R"({"uri":"/redfish/v1/Managers","status":500,"count":3})");
    EXPECT_FALSE(adapter.isManagersReachable());
}

TEST_F(VnicQueries, ManagersReachableTestsTheCredentialsInHand)
{
    // The fixture has just added this account. With it inactive, an adapter without credentials of
    // its own has nothing to log in with.
    control(R"({"cmd":"app-account-set","id":"1","active":false})");
    sim().seed("/redfish/v1/Managers", R"({"Members":[]})");
    OpenAdapter adapter;
    EXPECT_FALSE(adapter.isManagersReachable()) << "the account is inactive, no credentials";
    OpenAdapter withCredentials;
    withCredentials.setCredentials(q(sim().userName()), q(sim().password()));
    EXPECT_TRUE(withCredentials.isManagersReachable());
    // The password was in use for the login, but it must not appear in the log.
    EXPECT_EQ(logText().find(sim().password()), std::string::npos);
}

// Matches the names of the managers without regard to case and looks at the whole list, not just
// the first entry.
TEST_F(VnicQueries, ExternalManagersByPattern)
{
    const struct
    {
        const char* names; // null: no list
        bool glm;
        bool trovane;
        // In the fourth row entries one and three match, so the message is expected twice: the
        // search goes on after a hit. "Glimmora" without the second word is not enough.
        int glmMessages;
    } rows[] = {
        {nullptr, false, false, 0},
        {R"(["ZQX Trovane 8.1"])", false, true, 0},
        {R"(["Another console","glimmora management suite"])", true, false, 1},
        {R"(["Glimmora Management","ZQX TROVANE","GLIMMORA MANAGEMENT 2"])", true, true, 2},
        {R"(["Glimmora"])", false, false, 0},
    };
    for (const auto& row : rows) {
        const std::string label = row.names != nullptr ? row.names : "(none)";
        managedBy(row.names != nullptr ? row.names : "[]");
        m_syslog.clear();
        OpenAdapter adapter;
        EXPECT_EQ(adapter.isManagedByGlm(), row.glm) << label;
        EXPECT_EQ(adapter.isManagedByTrovane(), row.trovane) << label;
        EXPECT_EQ(loggedCount("Server Managed by GLM"), row.glmMessages) << "every entry visited: " << label;
        EXPECT_EQ(logged("Server Managed by Trovane"), row.trovane) << label;
    }
    managedBy(R"(["ZQX Trovane"])");
    OpenAdapter adapter;
    EXPECT_TRUE(adapter.isManagedByTrovane());
    // The same adapter answered true a moment ago, so the false shows that the root is read again
    // for each question.
    fault(R"({"uri":"/redfish/v1","status":500,"count":3})");
    EXPECT_FALSE(adapter.isManagedByTrovane()) << "an unreadable root";
    // Here "Manager" is a string and not an array. The name in it would match, but it is not
    // looked at.
    sim().seed("/redfish/v1", R"({"Oem":{"Zqx":{"Manager":"ZQX Trovane"}}})");
    EXPECT_FALSE(adapter.isManagedByTrovane()) << "no list of entries";
}

TEST_F(VnicQueries, SecurityStateByTheFirstWordItHolds)
{
    const struct
    {
        const char* members; // of the security-service command
        // Also the return value of getSecurityStateOverRedfish(), which answers true on failure.
        // getSecurityState() answers 1 for the same case.
        bool failed;
        // "FIPS and SecureStandard" gives SecureStandard although FIPS comes first in the text:
        // the order of the checks decides, not the position. A word that is not known gives "None"
        // and still counts as success.
        const char* state;
        const char* message;
    } rows[] = {
        {R"("securityState":"SecureStandard")", false, "SecureStandard", "Ombrix is in SecureStandard mode"},
        {R"("securityState":"FIPS and SecureStandard")", false, "SecureStandard", "Ombrix is in SecureStandard mode"},
        {R"("securityState":"fips140")", false, "FIPS", "Ombrix is in FIPS mode"},
        {R"("securityState":"SuiteB-CNSA")", false, "CNSA", "Ombrix is in CNSA mode"},
        {R"("securityState":"Production")", false, "None",
         "Ombrix type could not be detected. Security State in Ombrix is unknown"},
        {R"("securityState":null)", true, "old", nullptr},
    };
    for (const auto& row : rows) {
        securityService(row.members);
        m_syslog.clear();
        OpenAdapter adapter;
        // A value no controller sends, so that an output left alone on failure can be told from
        // one that was set.
        QString state = QStringLiteral("old");
        EXPECT_EQ(adapter.getSecurityStateOverRedfish(state), row.failed) << row.members;
        EXPECT_EQ(state, QLatin1String(row.state)) << row.members;
        if (row.message != nullptr) {
            EXPECT_TRUE(logged(row.message)) << row.members;
        }
        state = QStringLiteral("old");
        EXPECT_EQ(adapter.getSecurityState(state), row.failed ? 1 : 0) << row.members;
        EXPECT_EQ(state, QLatin1String(row.state)) << row.members;
        EXPECT_EQ(logged(std::string("security state is ") + row.state), !row.failed) << row.members;
        EXPECT_EQ(logged("Failed to determine ombrix security state."), row.failed) << row.members;
    }
    // The resource is refused for all three attempts, unlike the null state above, which was read
    // but held no word.
    fault(R"({"uri":"/redfish/v1/Managers/1/SecurityService","status":404,"count":3})");
    OpenAdapter adapter;
    QString state;
    EXPECT_EQ(adapter.getSecurityState(state), 1) << "unreadable";
    EXPECT_TRUE(state.isEmpty());
}

TEST(SecurityStates, HigherThanStandardByTheWordsOfBothRoads)
{
    const struct
    {
        const char* state;
        // Production and SecureStandard, in any case, are the two states that are not higher. The
        // empty string counts as higher too, so a caller has to check first whether the state
        // could be read at all.
        bool higher;
    } rows[] = {
        {"Production", false},
        {"production", false},
        {"SecureStandard", false},
        {"securestandard", false},
        // What the virtual NIC makes of a word it does not know, "HighSecurity" and "SuiteB" among them.
        {"None", true},
        {"High Security", true},
        {"FIPS", true},
        {"CNSA", true},
        {"HighSecurity", true},
        {"", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CRVXAdapter::isHigherSecurityState(QLatin1String(row.state)), row.higher) << row.state;
    }
}

TEST_F(VnicQueries, CertificateLoginState)
{
    OpenAdapter adapter;
    // Both start as true, so a failed read that resets them to false would be noticed.
    bool login = true;
    bool strict = true;
    EXPECT_EQ(adapter.getCertificateLoginState(login, strict), 72) << "no resource";
    EXPECT_TRUE(login && strict) << "outputs unchanged";

    securityService(R"("certificateLogin":true,"strictCac":true)");
    // The opposite start values, so that the two true results must come from the resource.
    login = strict = false;
    EXPECT_EQ(adapter.getCertificateLoginState(login, strict), 0);
    EXPECT_TRUE(login);
    EXPECT_TRUE(strict);
    EXPECT_TRUE(logged("isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 1"));

    // Strict mode is still true from the read before. Its missing member must set it to false and
    // not leave the old value.
    sim().seed("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication",
               R"({"CertificateLoginEnabled":true})");
    EXPECT_EQ(adapter.getCertificateLoginState(login, strict), 0);
    EXPECT_TRUE(login);
    EXPECT_FALSE(strict) << "missing is false";
    EXPECT_TRUE(logged("isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 0"));

    fault(R"({"uri":"/redfish/v1/Managers/1/SecurityService/CertificateAuthentication","status":200,)"
          R"("body":"garbage {not json","count":1})");
    // Reset before the read, because the login flag is still true from the step above.
    login = strict = false;
    EXPECT_EQ(adapter.getCertificateLoginState(login, strict), 1);
    EXPECT_FALSE(login || strict) << "outputs unchanged";
}

TEST_F(VnicQueries, GuidanceByTheExpiryMarkerAndOnlyOnce)
{
    OpenAdapter adapter;
    EXPECT_EQ(guidance(adapter), golden("vnic"));
    control(R"({"cmd":"app-account-set","id":"1","active":false})");
    // A second adapter is needed: the first has already given its text and stays silent whatever
    // happens to the account.
    OpenAdapter expired;
    EXPECT_EQ(guidance(adapter), "") << "one text for the adapter's life";

    EXPECT_EQ(guidance(expired), golden("expired-account")) << "its login left the expiry marker";
    // The marker is a file, so it outlives the adapter that caused it.
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/appAccExpiryStatus.log")));
    EXPECT_EQ(guidance(expired), "");
}

// Without a known generation there is no road to ask on. The state stays as it was, and the
// guidance falls back to the text about credentials.
TEST_F(AdapterTest, GuidanceWhenTheGenerationIsUnknown)
{
    startUndetectable();
    OpenAdapter adapter;
    QString state = QStringLiteral("old");
    EXPECT_EQ(adapter.getSecurityState(state), 1);
    EXPECT_EQ(state, QStringLiteral("old"));
    EXPECT_TRUE(logged("Ombrix version could not be detected. Failed to determine security state."));
    EXPECT_EQ(guidance(adapter), golden("credentials"));
    EXPECT_EQ(guidance(adapter), "");
}

namespace {

// The channel's state words come from numbers, so only a double can answer another spelling.
class SpelledSecurityState : public OpenAdapter
{
public:
    // The given text is both answer and result: the empty text stands for a state that could not
    // be read and answers 1.
    explicit SpelledSecurityState(const char* state) : m_state(QLatin1String(state)) {}
    int getSecurityState(QString& state) override
    {
        state = m_state;
        return m_state.isEmpty() ? 1 : 0;
    }

private:
    QString m_state;
};

struct ChannelGuidance
{
    const char* name;
    int generation;
    int minor;         // firmware 2.<minor>
    // The number the simulated channel reports. By the table at the end of this file, 3 reads as
    // Production, 4 as High Security and 6 as CNSA, while 0 cannot be read.
    int securityState; // of the channel scenario
    bool driver;
    bool legacy;
    bool serviceRunning;
    // Null and empty differ: null uses the real query over the channel, while "" uses the double
    // and makes its query fail.
    const char* spelled;      // non-null: the security state a double answers
    const char* text;         // its name in guidance.txt
    bool refused = false;     // the controller refused a request without login data first
    bool lockedAfter = false; // then a request found the request lock held elsewhere
};

// GoogleTest finds this function by the argument's type. Without it a failing row would be printed
// as raw bytes.
void PrintTo(const ChannelGuidance& row, std::ostream* os)
{
    *os << row.name;
}

// The rows that lack several things fix the order of the checks. Old firmware wins over the
// missing driver, and the missing driver over the stopped service. A refusal by the controller
// comes before what the host lacks. The state decides between the last two texts, and one that
// cannot be read gives the plain credentials text.
const ChannelGuidance kChannelGuidance[] = {
    {"OldFirmwareWhateverElse", 4, 20, 3, false, true, false, nullptr, "old-firmware"},
    {"NoDriverEvenWithTheServiceStopped", 5, 72, 3, false, false, false, nullptr, "no-driver"},
    {"LegacyInterface", 5, 72, 3, true, true, true, nullptr, "no-version"},
    {"ServiceStopped", 5, 72, 3, true, false, false, nullptr, "service-stopped"},
    {"ProductionNeedsNoMoreThanCredentials", 6, 72, 3, true, false, true, nullptr, "credentials"},
    {"HigherSecurityMode", 5, 72, 5, true, false, true, nullptr, "higher-security"},
    {"ProductionInSmallLetters", 5, 72, 3, true, false, true, "production", "credentials"},
    {"UnreadableSecurityState", 5, 72, 0, true, false, true, nullptr, "credentials"},
    {"UnreadableSpelled", 5, 72, 3, true, false, true, "", "credentials"},
    // The controller answered: whatever the host lacks, the login data are why.
    {"ARefusedLoginWhateverTheHostLacks", 5, 72, 4, false, false, false, nullptr, "higher-security", true},
    // Only the last request's own answer counts: one that never reached the controller
    // leaves no refusal behind.
    {"ARefusalIsForgottenByARequestThatCouldNotLock", 5, 72, 4, false, false, false, nullptr, "no-driver", true, true},
};

class ChannelGuidanceTest : public AdapterTest, public ::testing::WithParamInterface<ChannelGuidance>
{
    nuvtest::sim::ScopedSimPath m_tools; // the driver-package query's esxcli
};

} // namespace

TEST_P(ChannelGuidanceTest, FirstMatchingTextOnce)
{
    const ChannelGuidance& row = GetParam();
    if (!startChannel(row.generation, row.securityState)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    // Sets the firmware version, 2.20 or 2.72 in these rows. The channel must have been started
    // before.
    control(R"({"cmd":"channel-scenario","major":2,"minor":)" + std::to_string(row.minor) + "}");
    if (row.driver) {
        nuvtest::sim::setState("esxcli", "vibs/ombrix", "1.0.0\n");
    }
    if (row.serviceRunning) {
        nuvtest::writeFile(nuvtest::path(kPidFile), "4242\n");
    }
    // The double is built with its own constructor and takes no notice of the legacy flag, which
    // is false in both rows that use it.
    std::unique_ptr<OpenAdapter> adapter = row.spelled != nullptr ? std::make_unique<SpelledSecurityState>(row.spelled)
                                                                  : std::make_unique<OpenAdapter>(!row.legacy);
    if (row.refused) {
        // The adapter has no login data, so the request is sent and refused. The log check makes
        // sure that the refusal came from the controller and not from a failure on the way.
        ASSERT_FALSE(adapter->isManagersReachable());
        ASSERT_TRUE(logged("Access denied")) << "the controller itself refused it\n" << logText();
    }
    if (row.lockedAfter) {
        // The lock is held for this block alone and is free again when the guidance is asked for.
        // The time scale shortens the wait for it.
        adaptertest::LockHolder other;
        ASSERT_TRUE(other.holds());
        const nuvtest::ScopedEnv fast("NUV_TIME_SCALE", "100000");
        ASSERT_FALSE(adapter->isManagersReachable());
        ASSERT_TRUE(logged("Unable to lock ombrixrest.lock"));
    }
    // A later request that never reached the controller cancels the refusal, and the checks of the
    // host decide again.
    const bool refusalStands = row.refused && !row.lockedAfter;
    EXPECT_EQ(guidance(*adapter), golden(row.text));
    EXPECT_EQ(loggedCount("Ombrix is in a higher security mode."), std::string(row.text) == "higher-security" ? 1 : 0);

    // The calls of esxcli show whether the driver check ran, which the output cannot show because
    // the second call prints nothing.
    const size_t asked = esxcliCalls();
    EXPECT_EQ(guidance(*adapter), "");
    // The second call is silent but not idle: it asks for the driver again. With old firmware or a
    // standing refusal the text is settled before that check, so the number stays the same.
    EXPECT_EQ(esxcliCalls() > asked, std::string(row.text) != "old-firmware" && !refusalStands)
        << "the checks run again";
    EXPECT_EQ(loggedCount("Ombrix is in a higher security mode."), std::string(row.text) == "higher-security" ? 1 : 0)
        << "logged once";
}

// The row names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(HostChannel, ChannelGuidanceTest, ::testing::ValuesIn(kChannelGuidance),
                         [](const ::testing::TestParamInfo<ChannelGuidance>& info) { return info.param.name; });

TEST_F(AdapterTest, SecurityStateOverTheChannel)
{
    if (!startChannel(6, 6)) {
        GTEST_SKIP() << "no channel devices on this machine";
    }
    const struct
    {
        int scenario;
        int rc;
        // State 0 is the failing row. The output must keep its old value there, as it does over
        // the virtual NIC.
        const char* state;
    } rows[] = {{6, 0, "CNSA"}, {4, 0, "High Security"}, {3, 0, "Production"}, {0, 1, "old"}};
    for (const auto& row : rows) {
        // The running channel changes its state from row to row, so it is started once. Each row
        // asks with a new adapter.
        control(R"({"cmd":"channel-scenario","securityState":)" + std::to_string(row.scenario) + "}");
        m_syslog.clear();
        OpenAdapter adapter;
        QString state = QStringLiteral("old");
        EXPECT_EQ(adapter.getSecurityState(state), row.rc) << row.scenario;
        EXPECT_EQ(state, QLatin1String(row.state)) << row.scenario;
        EXPECT_TRUE(logged("Fetching the security state for Ombrix 5/6..")) << row.scenario;
        EXPECT_EQ(logged(std::string("security state is ") + row.state), row.rc == 0) << row.scenario;
        EXPECT_EQ(logged("Failed to fetch security state for Ombrix 5/6."), row.rc != 0) << row.scenario;
        // A failure is logged twice, once by the query for this generation and once in general.
        EXPECT_EQ(logged("Failed to determine ombrix security state."), row.rc != 0) << row.scenario;
    }
}
