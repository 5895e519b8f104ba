// The verify executor through the real facade against the simulated controller, the
// stand-in update manager, the esxcli stand-in's uptime and the real deregistration.
#include "deploytest.h"

#include "cboottime.h"
#include "statuscode.h"
#include "xupstandin.h"

#include <filesystem>

using deploytest::DeployTest;
using deploytest::q;
using deploytest::s;

namespace {

const char kRebootAsked[] = "Requires reboot to activate some of the components. Use -activate command to reboot";
const char kDeregistering[] = "Stopping and deregistering the service used for autoverification";

// A null part counts as found, so a table row can leave a text unchecked by giving nullptr. It
// does not state that the text is absent.
bool has(const std::string& text, const char* part)
{
    return part == nullptr || text.find(part) != std::string::npos;
}

class Verify : public DeployTest
{
protected:
    // The base set-up comes first, as it prepares the documents this line writes to. A test that
    // needs another state overwrites it afterwards, and the loops set it again after prepare().
    void SetUp() override
    {
        DeployTest::SetUp();
        set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
    }
};

} // namespace

// The refusals are taken one after the other on the same documents, each with a single cause. The
// second argument of verifyExecutor() forces the verification, which then writes its result
// without asking the update manager.
TEST_F(Verify, ForcedThenASecondVerify)
{
    Run result = run(*verifyExecutor(false, true));
    EXPECT_EQ(result.answer, SC_Success);
    EXPECT_TRUE(has(result.console, "Force Verification successful")) << result.console;
    EXPECT_EQ(state(), "Activated");
    EXPECT_EQ(get(NamespaceName::ZQNUV, "Verify"), "noVerify") << "a forced verification is one";
    EXPECT_TRUE(nuvtest::xup::calls().empty()) << "nothing is checked";

    // The request is "Activated" now, which by itself would not be refused, as the next test shows
    // with "autoVerify". It is the "noVerify" left by the forced run that stops this one.
    result = run(*verifyExecutor(false, false));
    EXPECT_EQ(result.answer, SC_StateNotAllowed);
    EXPECT_TRUE(has(result.console, "Verify command is not allowed as verification is already performed"));

    set(NamespaceName::ZQNUV, "Verify", "verifying");
    result = run(*verifyExecutor(false, false));
    EXPECT_EQ(result.answer, SC_StateNotAllowed);
    EXPECT_TRUE(has(result.console, "Verify command is not allowed when verification is in progress"));

    set(NamespaceName::ZQNUV, "Verify", "autoVerify");
    set(NamespaceName::Settings, "RequestStatus", "Staged");
    // "Verify" is back at "autoVerify", so neither of the two earlier refusals applies and the
    // request state is the only reason left. The message names that state.
    result = run(*verifyExecutor(false, false));
    EXPECT_EQ(result.answer, SC_StateNotAllowed);
    EXPECT_TRUE(has(result.console, "Current deploy status is Staged. Verify command is not allowed"));
}

TEST_F(Verify, AnActivatedRequestOnlyLosesItsService)
{
    set(NamespaceName::Settings, "RequestStatus", "Activated");
    Run result = run(*verifyExecutor(false, false));
    EXPECT_EQ(result.answer, 11) << "the service state: not registered";
    EXPECT_FALSE(has(result.console, kDeregistering));

    // The second run differs from the first only by the registered service. The answer changes
    // from 11, the state of a service that is not there, to 0 from the deregistration, and
    // "Verify" is not set to "noVerify" because no verification took place.
    registerService();
    result = run(*verifyExecutor(false, false));
    EXPECT_EQ(result.answer, 0) << "the deregistration's answer\n" << result.console;
    EXPECT_TRUE(has(result.console, kDeregistering)) << result.console;
    EXPECT_TRUE(has(result.console, "Service deregistration successful")) << result.console;
    EXPECT_EQ(get(NamespaceName::ZQNUV, "Verify"), "autoVerify") << "nothing else is written";
}

// The recorded boot time is compared with the host's present one. A record 7 or 600 seconds older
// means a reboot, 2 seconds either way still counts as the same boot, and a record 600 seconds
// after the boot makes the detection fail.
TEST_F(Verify, TheRebootDetectionByTheRecordedBootTime)
{
    struct Row
    {
        const char* name;
        const char* record; // null: recorded this many seconds before the boot
        // A negative number puts the record after the boot: -2 is still taken as the same boot,
        // -600 cannot be right and gives "RebootDetectionFailed".
        int secondsBefore;  // of the record, before the host's boot
        const char* uptime; // the stand-in's uptime in microseconds; null: its default
        bool service;       // registered for the verification
        int answer;
        const char* state;
        const char* verify; // "Verify" afterwards
        // "Before" is the marker stored ahead of each run. A row that expects it says that the run
        // wrote no message id at all.
        const char* messageId;
        const char* printed;
        bool deregistered;
    };
    // An unreadable uptime fails the detection only when there is a record to compare. With
    // neither a record nor a boot time the row ends like "same boot": answer 11, the marker kept
    // and the reboot asked for.
    const Row rows[] = {
        {"rebooted", nullptr, 7, nullptr, false, 34, "Activated", "noVerify", "Success", "Verification successful",
         false},
        {"rebooted, with the service", nullptr, 600, nullptr, true, 34, "Activated", "noVerify", "Success",
         "Verification successful", true},
        {"same boot", nullptr, 2, nullptr, false, 11, "InstalledPendingReboot", "autoVerify", "Before", kRebootAsked,
         false},
        // The service goes before the reboot detection: its answer is the result.
        {"same boot, with the service", nullptr, -2, nullptr, true, 0, "InstalledPendingReboot", "autoVerify", "Before",
         kRebootAsked, true},
        {"boot before the record", nullptr, -600, nullptr, false, 0, "InstalledPendingReboot", "autoVerify",
         "RebootDetectionFailed", kRebootAsked, false},
        {"no boot time readable", nullptr, 600, "garbage", false, 0, "InstalledPendingReboot", "autoVerify",
         "RebootDetectionFailed", kRebootAsked, false},
        // A deploy that could not read the uptime recorded nothing: a boot before any.
        {"nothing recorded", "", 0, nullptr, false, 34, "Activated", "noVerify", "Success", "Verification successful",
         false},
        {"None recorded", "None", 0, nullptr, false, 34, "Activated", "noVerify", "Success", "Verification successful",
         false},
        {"an unreadable record", "2026-13-45", 0, nullptr, false, 34, "Activated", "noVerify", "Success",
         "Verification successful", false},
        {"nothing recorded and no boot time readable", "", 0, "garbage", false, 11, "InstalledPendingReboot",
         "autoVerify", "Before", kRebootAsked, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh start: the one after "garbage" counts on the default uptime
        // again, and a service registered by one row must not be met by the next.
        prepare();
        set(NamespaceName::Settings, "RequestStatus", "InstalledPendingReboot");
        // Null and the empty text differ here: null asks for a computed record, while "" is
        // written as it stands and means that nothing was recorded.
        if (row.record != nullptr) {
            set(NamespaceName::ZQNUV, "LastBootUptime", row.record);
        } else {
            recordBoot(row.secondsBefore);
        }
        // The uptime is replaced only after the record is made, so that the unreadable value is
        // met by the run and not by the preparation.
        if (row.uptime != nullptr) {
            nuvtest::sim::setState("esxcli", "uptime_us", row.uptime);
        }
        if (row.service) {
            registerService();
        }
        set(NamespaceName::Settings, "MessageID", "Before");
        const std::string recorded = get(NamespaceName::ZQNUV, "LastBootUptime");
        const Run result = run(*verifyExecutor(false, false));
        EXPECT_EQ(result.answer, row.answer) << result.console << logText();
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(get(NamespaceName::ZQNUV, "Verify"), row.verify);
        EXPECT_EQ(messageId(), row.messageId);
        EXPECT_TRUE(has(result.console, row.printed)) << result.console;
        EXPECT_EQ(has(result.console, kDeregistering), row.deregistered) << result.console;
        const bool verified = std::string(row.state) == "Activated";
        // After a verification the boot of this run is recorded (the stand-in's boot moves
        // with the clock, so only its change is compared).
        const std::string after = get(NamespaceName::ZQNUV, "LastBootUptime");
        // Both sides are truth values: the record must be new and 14 characters long exactly when
        // the row ends as "Activated". In the "rebooted" row the old record lies 7 seconds before
        // the boot, so writing the present boot time changes it.
        EXPECT_EQ(after != recorded && after.size() == 14, verified) << after;
        if (verified && row.deregistered) {
            // find() gives npos for a missing text, which would let this comparison pass if the
            // second text were absent. The check of the printed text above covers that case.
            EXPECT_LT(result.console.find(kDeregistering), result.console.find("Verification successful"))
                << "the service goes before the check";
        }
        EXPECT_EQ(get(NamespaceName::ZQNUV, "NUVCompName"), "");
    }
}

TEST_F(Verify, TheCheckOfFilesComponentsAndVersions)
{
    // A report that lists fw1.zip under needs_install, so the update manager still wants to
    // install it. The file name comes back in the additional message as
    // ActivationFailedDetail[fw1.zip].
    const char kStillNeeded[] =
        "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system><needs_install><component>"
        "<filename>fw1.zip</filename><version>2.0</version></component></needs_install></system>"
        "</updatetobeappliedreport></combinedreport>\n";
    struct Row
    {
        const char* name;
        std::function<void()> arrange;
        int answer;
        const char* state;
        const char* messageId;
        const char* additional;
        bool verifyRun;
    };
    // The files and the update manager's version are checked before the verify run: the rows with
    // the answer 76 never start it. The answer 74 needs the run, because only its report shows a
    // component that is still to be installed.
    const Row rows[] = {
        {"everything in place", [] {}, 34, "Activated", "Success", nullptr, true},
        {"the plain update manager has no verify run", [this] { useOlderUpdateManager(); }, 34, "Activated", "Success",
         nullptr, false},
        {"a component still to install", [&] { nuvtest::xup::setState("verify", "combined", kStillNeeded); }, 74,
         "ActivateFailed", "ActivationFailed", "ActivationFailedDetail[fw1.zip]", true},
        {"an update-manager file missing", [this] { std::filesystem::remove(staging + "/x64/gatherlogs.sh"); }, 76,
         "ActivateFailed", "ActivationFailedDueToMissingFiles", nullptr, false},
        {"the component missing", [this] { std::filesystem::remove(staging + "/fw1.zip"); }, 76, "ActivateFailed",
         "ActivationFailedDueToMissingFiles", nullptr, false},
        {"an old update manager", [] { DeployTest::xupVersion("7.2.0"); }, 76, "ActivateFailed",
         "ActivationFailedDueToMissingFiles", nullptr, false},
        {"no staging directory", [this] { std::filesystem::remove_all(staging); }, 76, "ActivateFailed",
         "ActivationFailedDueToMissingFiles", nullptr, false},
        {"after a completed self-update the own package is not needed",
         [this] {
             set(NamespaceName::ZQNUV, "SelfUpdateStatus", "Completed");
             set(NamespaceName::ZQNUV, "NUVCompName", "fw1.zip");
             // The same removal gives 76 in the row "the component missing". Here the self-update
             // is completed and "NUVCompName" names this very file, so its absence is accepted.
             std::filesystem::remove(staging + "/fw1.zip");
         },
         34, "Activated", "Success", nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prepare();
        set(NamespaceName::Settings, "RequestStatus", "Activating");
        // The change has to follow prepare(), which provides the staging directory again after a
        // row that removed files from it or deleted it whole.
        row.arrange();
        // The first argument is true here, unlike in the reboot tests, and the run goes to the
        // checks without comparing boot times. That is why "LastBootUptime" is expected to stay
        // unwritten.
        const Run result = run(*verifyExecutor(true, false));
        EXPECT_EQ(result.answer, row.answer) << result.console << logText();
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(messageId(), row.messageId);
        EXPECT_TRUE(has(additional(), row.additional)) << additional();
        bool ran = false;
        for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
            // The update manager may have been called for other operations too, so the calls are
            // searched for a "verify" instead of being counted.
            ran = ran || call.get("operation") == "verify";
        }
        EXPECT_EQ(ran, row.verifyRun);
        EXPECT_EQ(get(NamespaceName::ZQNUV, "Verify"), "noVerify");
        EXPECT_EQ(get(NamespaceName::ZQNUV, "LastBootUptime"), "") << "no reboot detection ran";
        if (row.answer == 34) {
            EXPECT_EQ(inventory()["NodeStatus"].asString(), "Success");
            EXPECT_EQ(inventory()["ComponentInventory"][0]["DeploymentResult"].asString(), "Success");
        }
    }
}
