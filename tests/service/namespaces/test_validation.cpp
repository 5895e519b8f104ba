#include "chintentjson.h"
#include "cnuvdata.h"
#include "cnuvsettingsdata.h"
#include "ctqtasksettingsns.h"
#include "czqtoolsns.h"
#include "czqtoolssettingsns.h"
#include "nstest.h"
#include "setkey.h"

using nstest::q;
using nstest::s;

namespace {

class PageValidation : public nstest::NamespaceTest
{
protected:
    static CZQToolsNS statusPage() { return CZQToolsNS(CNUVData()); }
    static CZQToolsSettingsNS settingsPage() { return CZQToolsSettingsNS(CNUVSettingsData()); }
    static HSharedPtr rebootOptions(CHIntent& page)
    {
        bool found = false;
        return page.getObject(q("RebootOptions"), found);
    }
};

} // namespace

TEST_F(PageValidation, SetKeyChecksOfTheFourPageKeys)
{
    struct Row
    {
        int key;
        QString value;
        bool accepted;
        const char* message; // logged on refusal
    };
    const char* modeMessage =
        "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
    const char* uriMessage = "Invalid options: Baselineuri value must start with http/https and end with .iso";
    const Row rows[] = {
        {SK_MODE, q("autodeployreboot"), true, ""},
        {SK_MODE, q("OnDemand"), true, ""},
        {SK_MODE, q("auto"), false, modeMessage},
        {SK_STAGINGDIRECTORY, q("x"), true, ""},
        {SK_STAGINGDIRECTORY, q(""), false, "Invalid options: Staging directory path cannot be empty"},
        {SK_REBOOTMESSAGE, QString(256, QLatin1Char('m')), true, ""},
        {SK_REBOOTMESSAGE, QString(257, QLatin1Char('m')), false,
         "Invalid options: Maximum allowed length for rebootmessage is 256 characters"},
        {SK_BASELINEURI, q("none"), true, ""},
        {SK_BASELINEURI, q("HTTPS://host/b.ISO"), true, ""},
        {SK_BASELINEURI, q("http://host/b.iso"), true, ""},
        {SK_BASELINEURI, q("ftp://host/b.iso"), false, uriMessage},
        {SK_BASELINEURI, q("https://host/b.iso.zip"), false, uriMessage},
        {SK_BASELINEURI, q(""), false, uriMessage},
        // Keys without a check accept anything.
        {SK_OMBRIXPASSWORD, q(""), true, ""},
        {99, q("x"), true, ""},
    };
    for (const Row& row : rows) {
        clearLog();
        QString value = row.value;
        EXPECT_EQ(validateSetKeyValue(row.key, value, true), row.accepted) << row.key << " " << s(row.value);
        EXPECT_EQ(value, row.value) << "values of these keys stay as given";
        if (!row.accepted) {
            EXPECT_TRUE(logged(std::string("[INFO]")) && logged(row.message)) << row.key << " " << s(row.value);
        }
    }
}

TEST_F(PageValidation, RefusalIsPrintedUnlessQuiet)
{
    QString empty;
    testing::internal::CaptureStdout();
    validateSetKeyValue(SK_STAGINGDIRECTORY, empty, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    validateSetKeyValue(SK_STAGINGDIRECTORY, empty, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid options: Staging directory path cannot be empty\n");
}

TEST_F(PageValidation, StatusPageRules)
{
    struct Row
    {
        const char* member;
        QVariant value; // invalid QVariant: member removed
        bool valid;
        const char* message;
    };
    const Row rows[] = {
        {"PollingIntervalInMinutes", 2LL, true, ""},
        {"PollingIntervalInMinutes", 1440LL, true, ""},
        {"PollingIntervalInMinutes", 1LL, false, "PollingIntervalInMinutes value 1 is invalid"},
        {"PollingIntervalInMinutes", 1441LL, false, "PollingIntervalInMinutes value 1441 is invalid"},
        {"PollingIntervalInMinutes", QVariant(), false, "Unable to find polling interval in nuv settings namespace"},
        {"StagingDirectory", q(""), false, "Staging directory value  is invalid"},
        {"StagingDirectory", QVariant(), false, "Unable to find Staging directory in nuv settings namespace"},
        {"Mode", q("autostage"), true, ""},
        {"Mode", q("manual"), false, "Mode value manual is invalid"},
        {"Mode", QVariant(), false, "Unable to find mode in nuv namespace"},
        {"OperationRequestor", q("os administrator"), true, ""},
        {"OperationRequestor", q("Ombrix Brisant Pack"), true, ""},
        {"OperationRequestor", q("someone"), false, "[ERROR]"},
        {"OperationRequestor", QVariant(), false, "Unable to find OperationRequestor in zqnuv namespace"},
    };
    for (const Row& row : rows) {
        clearLog();
        CZQToolsNS page = statusPage();
        page.removeMember(q(row.member));
        if (row.value.isValid()) {
            if (row.value.type() == QVariant::String) {
                page.setString(q(row.member), row.value.toString());
            } else {
                page.setLongLong(q(row.member), row.value.toLongLong());
            }
        }
        EXPECT_EQ(page.validate(), row.valid) << row.member << " " << s(row.value.toString());
        EXPECT_TRUE(logged(row.message)) << row.member << " " << s(row.value.toString()) << "\n" << log();
    }
}

TEST_F(PageValidation, StatusPageReportsEveryProblemOnce)
{
    CZQToolsNS page;
    EXPECT_FALSE(page.validate());
    for (const char* message : {"Unable to find polling interval", "Unable to find Staging directory",
                                "Unable to find mode", "Unable to find OperationRequestor"}) {
        EXPECT_EQ(loggedCount(message), 1) << message;
    }

    clearLog();
    page = statusPage();
    page.removeMember(q("PollingIntervalInMinutes"));
    page.setString(q("Mode"), q("AutoDeployReboot"));
    EXPECT_FALSE(page.validate());
    EXPECT_EQ(entryCount(), 1u) << log();
}

TEST_F(PageValidation, SettingsPageRules)
{
    struct Row
    {
        const char* member;
        const char* child; // "" for the page itself
        QVariant value;
        bool valid;
        const char* message;
    };
    const Row rows[] = {
        {"UriBaseline", "", q("NONE"), true, ""},
        {"UriBaseline", "", q("HTTPS://host/b.ISO"), true, ""},
        {"UriBaseline", "", q("ftp://host/b.iso"), false, "Baseline uri value ftp://host/b.iso is invalid"},
        {"UriBaseline", "", QVariant(), false, "Unable to find Baseline uri in nuv settings namespace"},
        {"AdditionalBaseline", "", q("https://host/b.zip"), false,
         "Additional Baseline uri value https://host/b.zip is invalid"},
        {"RequestStatus", "", q("idle"), true, ""},
        {"RequestStatus", "", q("stagefailed"), true, ""},
        {"RequestStatus", "", q("Running"), false, "Request Status value Running is invalid"},
        {"OperationMode", "", q("offline"), true, ""},
        {"OperationMode", "", q("Remote"), false, "Operation Mode value Remote is invalid"},
        {"DelaySeconds", "RebootOptions", 60LL, true, ""},
        {"DelaySeconds", "RebootOptions", 3600LL, true, ""},
        {"DelaySeconds", "RebootOptions", 59LL, false, "Reboot delay value 59 is invalid"},
        {"DelaySeconds", "RebootOptions", 3601LL, false, "Reboot delay value 3601 is invalid"},
        {"RebootMessage", "RebootOptions", QString(256, QLatin1Char('r')), true, ""},
        {"RebootMessage", "RebootOptions", QString(257, QLatin1Char('r')), false, "Reboot message value rrr"},
        {"RebootMessage", "RebootOptions", QVariant(), false, "Unable to find reboot message"},
        {"Action", "RebootOptions", q("yes"), true, ""},
        {"Action", "RebootOptions", q("Later"), false, "Reboot action value Later is invalid"},
        {"RebootAllowed", "", QVariant(), false, "Unable to find reboot allowed flag in nuv settings namespace"},
    };
    for (const Row& row : rows) {
        clearLog();
        CZQToolsSettingsNS page = settingsPage();
        CHIntent* target = &page;
        HSharedPtr options;
        if (*row.child != '\0') {
            options = rebootOptions(page);
            target = options.data();
        }
        target->removeMember(q(row.member));
        if (row.value.isValid()) {
            if (row.value.type() == QVariant::String) {
                target->setString(q(row.member), row.value.toString());
            } else {
                target->setLongLong(q(row.member), row.value.toLongLong());
            }
        }
        EXPECT_EQ(page.validate(), row.valid) << row.member << " " << s(row.value.toString());
        EXPECT_TRUE(logged(row.message)) << row.member << "\n" << log();
    }
}

TEST_F(PageValidation, SettingsPageWithoutRebootOptionsSkipsTheirChecks)
{
    CZQToolsSettingsNS page = settingsPage();
    page.removeMember(q("RebootOptions"));
    EXPECT_FALSE(page.validate());
    EXPECT_TRUE(logged("Unable to find reboot options in nuv settings namespace"));
    EXPECT_FALSE(logged("reboot delay"));
    EXPECT_FALSE(logged("reboot message"));
    EXPECT_FALSE(logged("reboot action"));
    EXPECT_TRUE(settingsPage().validate());
}

TEST_F(PageValidation, BaselineCredentialsNeverReachTheLog)
{
    CZQToolsSettingsNS page = settingsPage();
    page.setString(q("UriBaseline"), q("ftp://admin:s3cret@host/b.iso"));
    page.setString(q("AdditionalBaseline"), q("https://admin:s3cret@host/b.zip"));
    EXPECT_FALSE(page.validate());
    EXPECT_FALSE(logged("s3cret")) << log();
    EXPECT_FALSE(logged("admin")) << log();
    EXPECT_TRUE(logged("Baseline uri value ftp://<********>host/b.iso is invalid")) << log();
    EXPECT_TRUE(logged("Additional Baseline uri value https://<********>host/b.zip is invalid")) << log();
    bool found = false;
    EXPECT_EQ(s(page.getString(q("AdditionalBaseline"), found)), "https://admin:s3cret@host/b.zip");

    // A password holding "@", "#", "/" or "?" is hidden whole, whatever the scheme.
    page.setString(q("UriBaseline"), q("ftp://admin:P@ss#1/?x@host/b.iso"));
    EXPECT_FALSE(page.validate());
    EXPECT_FALSE(logged("ss#1")) << log();
    EXPECT_TRUE(logged("Baseline uri value ftp://<********>host/b.iso is invalid")) << log();
}

TEST_F(PageValidation, ApplianceTaskSettings)
{
    const char* item = R"({"Properties":{"BaselineSettings":%1,"TaskResults":{"TaskState":"%2"}}})";
    const auto task = [&](const char* settings, const char* state) { return q(item).arg(q(settings), q(state)); };
    struct Row
    {
        QString json;
        bool valid;
        const char* message; // "" for none
    };
    const Row rows[] = {
        {q(R"({"Other":1})"), false, "[WARN]"},
        {q(R"({"TaskSettings":[]})"), true, ""},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"Type":"Bios","ProgramName":"a/b","Order":1})", "Idle")), true, ""},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"Type":"firmware"})", "Running")), true, ""},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"Type":"storage","ProgramName":"","Order":1})", "Idle")), false,
         "Error in ProgramName value  read from zqserversettings/tasksettings namespace is invalid"},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"Type":"STORAGE","ProgramName":"p"})", "Idle")), false,
         "Error in Order value -3276890 read from"},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"Type":"bios","ProgramName":"p","Order":2})", "pending")), false,
         "TaskSate value pending read from zqserversettings/tasksettings namespace is invalid"},
        {q(R"({"TaskSettings":[%1]})").arg(task(R"({"ProgramName":"p"})", "Idle")), false, ""},
        {q(R"({"TaskSettings":[{"Properties":{"TaskResults":{"TaskState":"Idle"}}}]})"), false,
         "Unable to read BaselineSettings from zqserversettings/tasksettings namespace"},
        {q(R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"x"}}}]})"), false,
         "Unable to read TaskResults from zqserversettings/tasksettings namespace"},
        {q(R"({"TaskSettings":[%1,%2]})")
             .arg(task(R"({"Type":"bios","Order":1})", "Idle"), task(R"({"Type":"x"})", "Activated")),
         false, "Error in ProgramName"},
    };
    for (const Row& row : rows) {
        clearLog();
        const HSharedPtr parsed = CHIntentJson::parseJson(row.json);
        ASSERT_FALSE(parsed.isNull()) << s(row.json);
        const CTQTaskSettingsNS page(*parsed);
        EXPECT_EQ(page.validate(), row.valid) << s(row.json);
        if (*row.message != '\0') {
            EXPECT_TRUE(logged(row.message)) << s(row.json) << "\n" << log();
        } else if (!row.valid) {
            EXPECT_EQ(entryCount(), 0u) << "no message of its own: " << s(row.json) << "\n" << log();
        }
    }

    // The first task fails on its name; its results are not looked at.
    clearLog();
    const HSharedPtr noResults = CHIntentJson::parseJson(
        q(R"({"TaskSettings":[{"Properties":{"BaselineSettings":{"Type":"storage","Order":1}}}]})"));
    EXPECT_FALSE(CTQTaskSettingsNS(*noResults).validate());
    EXPECT_TRUE(logged("Error in ProgramName"));
    EXPECT_FALSE(logged("TaskResults"));
}
