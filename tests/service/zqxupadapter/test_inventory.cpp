// The system-inventory record after a stage, a deployment and an activation: filled from
// the stand-in's reports, stored through the facade on the simulated controller, and
// compared there with golden files.
#include "czqtoolssysteminventoryns.h"
#include "golden.h"
#include "statuscode.h"
#include "xupadaptertest.h"

#include <filesystem>

using xupadaptertest::q;
using xupadaptertest::s;
using xupadaptertest::XupAdapterTest;

namespace {

const char kGolden[] = "tests/service/zqxupadapter/golden/";
// The same text stands in the stage report and in the settings the adapter is given. That match is
// what lets bad.vib be told from an ordinary failed dependency, so both uses must stay equal.
const char kReason[] = "Signature validation failed on the component. Download the component again.";
// Staged under this lower-case name, while the deployment test sets the package name in capitals;
// the two are meant to be the same package.
const char kOwnPackage[] = "nuv-6.7.0-1.linux.x86_64.rpm";

// `more` is put in as raw XML without escaping, so it has to be well formed.
std::string component(const std::string& file, const std::string& more)
{
    return "<component><filename>" + file + "</filename>" + more + "</component>";
}

// Five components to install, their kinds in the inventory report, and two failed
// dependencies, one of them a failed signature.
std::string stageReport()
{
    // The facts about one component are spread over sections and belong together by file name:
    // name and version under needs_install, the kind under inventoryreport. The values vary on
    // purpose. The reboot flag is "required", "No", "Yes" or absent, and one kind, "driver", is in
    // lower case. std::string around the last literal is needed because a literal and kReason, two
    // character arrays, can't be added.
    return "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>"
           "<has_failed_dependencies>true</has_failed_dependencies>"
           "<has_omitted_components>true</has_omitted_components><needs_install>" +
           component("fw.bin", "<name>Controller firmware</name><version>2.10</version>"
                               "<installedversion>2.00</installedversion><reboot_required>required</reboot_required>") +
           component("drv.vib",
                     "<name>Network driver</name><version>5.1</version><reboot_required>No</reboot_required>") +
           component("app.vib", "<name>Agent</name><version>3.0</version><installedversion>2.9</installedversion>"
                                "<reboot_required>Yes</reboot_required>") +
           component("other.bin", "<name>Something else</name><version>1</version>") +
           component(kOwnPackage, "<name>Nuvarro Tools</name><version>6.7.0</version>") +
           "</needs_install></system></updatetobeappliedreport><inventoryreport>" +
           component("fw.bin", "<typeofcomponent>Firmware</typeofcomponent>") +
           component("drv.vib", "<typeofcomponent>driver</typeofcomponent>") +
           component("app.vib", "<typeofcomponent>Software</typeofcomponent>") +
           component("other.bin", "<typeofcomponent>Configuration</typeofcomponent>") +
           component(kOwnPackage, "<typeofcomponent>Software</typeofcomponent>") +
           "</inventoryreport><faileddependencyreport><system>" +
           component("dep.vib", "<name>Storage driver</name><version>7</version><failed_dependencies_list>"
                                "<failed_dependency>Needs a newer firmware</failed_dependency>"
                                "</failed_dependencies_list>") +
           component("bad.vib", std::string("<name>Tampered</name><version>1</version><failed_dependencies_list>"
                                            "<failed_dependency>") +
                                    kReason + "</failed_dependency></failed_dependencies_list>") +
           "</system></faileddependencyreport></combinedreport>\n";
}

// The entry of an install-details report, whose tags differ from those of component(): Component
// and ComponentName instead of component and filename.
std::string result(const std::string& name, const std::string& more)
{
    return "<Component><ComponentName>" + name + "</ComponentName>" + more + "</Component>";
}

// The node's return code decides what updateDeployResults() answers: the tests expect Success for
// 0 and SuccessRebootRequired for 1. ComponentCount is a fixed 7 and does not follow the number of
// results passed in.
std::string installDetails(int nodeReturnCode, const std::string& components, bool hasFailedDependencies)
{
    return "<?xml version=\"1.0\"?>\n<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
           "<HasOmittedComponents>false</HasOmittedComponents><HasFailedDependencies>" +
           std::string(hasFailedDependencies ? "true" : "false") + "</HasFailedDependencies><NodeReturnCode>" +
           std::to_string(nodeReturnCode) + "</NodeReturnCode><ComponentCount>7</ComponentCount><ComponentResults>" +
           components + "</ComponentResults></InstallDetails>\n";
}

const std::string kTimes =
    "<ComponentSize>1024</ComponentSize><ComponentInstallTimeInSecs>12</ComponentInstallTimeInSecs>"
    "<ComponentStartTime>2026-01-01T10:00:00</ComponentStartTime>"
    "<ComponentEndTime>2026-01-01T10:00:12</ComponentEndTime>";

// Takes one record through the steps of an update. stage() fills a new record from the combined
// report and stores it; deploy() reads the stored record, puts the results of the run into it and
// stores it again. The tests then compare inventoryPage() with a golden file, so they see what was
// stored and not just the object in memory.
class Inventory : public XupAdapterTest
{
protected:
    // Adapters made without these settings do not get the reason text that marks a failed
    // signature.
    CStagingSettings settings() const
    {
        CStagingSettings values;
        values.signatureFailureReason = QString::fromLatin1(kReason);
        return values;
    }
    // The stage of the five components, its record stored.
    void stage()
    {
        nuvtest::xup::setState("stage", "combined", stageReport());
        auto xup = adapterWith(settings());
        HIntentList needs;
        bool ownFound = false;
        QString ownFile;
        // A fatal check needs a function that returns void, and it leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(xup->stage(needs, ownFound, ownFile, 600000), XupRunResult::Success);
        CZQToolsSystemInventoryNS record;
        // The stage itself succeeded, yet the record answers with the signature failure of
        // bad.vib. The record is filled all the same and gets stored.
        EXPECT_EQ(xup->getInventoryResults(record), SC_CompSecurityVerficationFailed);
        ASSERT_EQ(facade().setSystemInventoryNamespace(record), 0);
    }
    CZQToolsSystemInventoryNS stored()
    {
        CZQToolsSystemInventoryNS record;
        EXPECT_EQ(facade().getSystemInventory(record), 0);
        return record;
    }
    // A deployment whose install-details report the stand-in writes, the results put into
    // the stored record and the record stored again.
    int deploy(bool debranded, const std::string& report)
    {
        // This helper returns a value, so it can use only EXPECT checks and goes on after a failed
        // one.
        nuvtest::xup::setState("deploy", "installdetails", report);
        auto xup = adapterWith(settings(), debranded);
        EXPECT_EQ(xup->install(), XupRunResult::Success);
        // The results go into the record as it was stored, so entries from an earlier stage are
        // there to be merged with.
        CZQToolsSystemInventoryNS record = stored();
        const int answer = xup->updateDeployResults(record);
        EXPECT_EQ(facade().setSystemInventoryNamespace(record), 0);
        return answer;
    }
};

// The new CHIntent belongs to the shared pointer at once. Only the two fields that the activation
// and the comparison need are set.
HSharedPtr entry(const char* file, const char* result)
{
    HSharedPtr e(new CHIntent());
    e->setString(QStringLiteral("ComponentFileName"), QLatin1String(file));
    e->setString(QStringLiteral("DeploymentResult"), QLatin1String(result));
    return e;
}

// Entries a, b and c wait for the reboot, b with the state spelled out as a sentence. d is done
// and e has failed, so neither waits for the reboot.
CZQToolsSystemInventoryNS deployedRecord()
{
    CZQToolsSystemInventoryNS record;
    record.setString(QStringLiteral("NodeStatus"), QStringLiteral("SuccessRebootRequired"));
    record.setObjectList(
        QStringLiteral("ComponentInventory"),
        {entry("a.vib", "SuccessRebootRequired"), entry("b.vib", "success, reboot required to activate new version"),
         entry("c.vib", "SuccessRebootRequired"), entry("d.vib", "Success"), entry("e.vib", "FailedToInstall")},
        true);
    return record;
}

} // namespace

TEST_F(Inventory, AfterAStage)
{
    stage();
    EXPECT_TRUE(nuvtest::matchesGolden(std::string(kGolden) + "inventory_stage.json", inventoryPage()));

    // Nothing to install: only the count.
    nuvtest::xup::setState("stage", "combined", "<combinedreport/>");
    // Clears the reports of the first stage, so the second can only read the one it produced
    // itself.
    removeCombinedReports();
    auto xup = adapter();
    HIntentList needs;
    bool ownFound = false;
    QString ownFile;
    ASSERT_EQ(xup->stage(needs, ownFound, ownFile, 600000), XupRunResult::Success);
    CZQToolsSystemInventoryNS record;
    // Taken before the call, because a new record may already have members. The comparison then
    // shows that ComponentCount is the only one added.
    const QStringList before = record.memberNames();
    EXPECT_EQ(xup->getInventoryResults(record), 0);
    bool found = false;
    EXPECT_EQ(record.getLongLong(QStringLiteral("ComponentCount"), found), 0);
    EXPECT_EQ(record.memberNames(), before + QStringList{QStringLiteral("ComponentCount")});
}

TEST_F(Inventory, AfterADeploymentMergedIntoTheStagedEntries)
{
    stage();
    // Same package as the staged one but in capitals, so the two names agree only when case is
    // ignored.
    setStatus("NUVCompName", "NUV-6.7.0-1.LINUX.X86_64.RPM");
    // app.vib is reported twice, first as failed and then as a success, and success is written as
    // "true", "false" and "1". No result is given for other.bin or the tools package, so their
    // staged entries meet a deployment that says nothing about them.
    const std::string results =
        result("fw.bin", "<ComponentDescription>Controller firmware</ComponentDescription>"
                         "<InstalledVersion>2.10</InstalledVersion><PreviousVersion>2.00</PreviousVersion>"
                         "<ResultCode>1</ResultCode><IsComponentSuccess>true</IsComponentSuccess>"
                         "<ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode>" +
                             kTimes) +
        result("drv.vib", "<IsComponentSuccess>false</IsComponentSuccess>"
                          "<ComponentReturnCode>FailedToInstall</ComponentReturnCode>") +
        result("app.vib",
               "<IsComponentSuccess>false</IsComponentSuccess><ComponentReturnCode>First</ComponentReturnCode>") +
        result("app.vib", "<InstalledVersion>3.0</InstalledVersion><IsComponentSuccess>1</IsComponentSuccess>"
                          "<ComponentReturnCode>Success</ComponentReturnCode>");
    EXPECT_EQ(deploy(true, installDetails(1, results, true)), XupRunResult::SuccessRebootRequired);
    EXPECT_TRUE(logged("Component drv.vib IsComponentSuccess flag is 0"));
    EXPECT_TRUE(nuvtest::matchesGolden(std::string(kGolden) + "inventory_deploy_merged.json", inventoryPage()));
}

TEST_F(Inventory, AfterADeploymentOfItsResultsAlone)
{
    // No stage comes first here, so the entries can come only from these results. "x" is a result
    // code that is no number.
    const std::string results =
        result("fw.bin", "<ComponentDescription>Controller firmware</ComponentDescription>"
                         "<InstalledVersion>2.10</InstalledVersion><PreviousVersion>2.00</PreviousVersion>"
                         "<ResultCode>1</ResultCode><IsComponentSuccess>true</IsComponentSuccess>"
                         "<ComponentReturnCode>SuccessRebootRequired</ComponentReturnCode>") +
        result("drv.vib", "<ComponentDescription>Network driver</ComponentDescription><ResultCode>x</ResultCode>"
                          "<IsComponentSuccess>false</IsComponentSuccess>"
                          "<ComponentReturnCode>FailedToInstall</ComponentReturnCode>") +
        result("app.vib", "<ResultCode>0</ResultCode><IsComponentSuccess>true</IsComponentSuccess>"
                          "<ComponentReturnCode>Success</ComponentReturnCode>");
    // A direct deployment through the debranded update manager, and one the pack asked
    // for through the older one.
    for (const bool direct : {true, false}) {
        // Two ways lead to the same golden file: the DirectDeploy setting, and without it a
        // requestor that names the pack. The second round starts from the record the first one
        // stored, so its results must take the place of the old entries and not be added to them.
        setSetting("DirectDeploy", direct);
        setStatus("OperationRequestor", direct ? "ZQTrovane" : "ombrix BRISANT pack");
        EXPECT_EQ(deploy(direct, installDetails(0, results, true)), XupRunResult::Success);
        EXPECT_TRUE(
            nuvtest::matchesGolden(std::string(kGolden) + "inventory_deploy_results_only.json", inventoryPage()))
            << (direct ? "DirectDeploy" : "requested by the pack");
        ASSERT_TRUE(CZQXUPAdapter::removeInstallDetailsFile(direct) == false);
    }
}

TEST_F(Inventory, AfterAnActivation)
{
    // The verification still finds c.vib to install.
    nuvtest::xup::setState("verify", "combined",
                           "<r><updatetobeappliedreport><system><needs_install><component><filename>c.vib</filename>"
                           "</component></needs_install></system></updatetobeappliedreport></r>");
    // The verification has to run first on this same adapter. `needs` is not passed on, yet
    // updateActivationResults() depends on c.vib having been found.
    auto xup = adapter();
    HIntentList needs;
    ASSERT_EQ(xup->verify(needs), SC_ActivationFailed);
    // Without markAll, c.vib is treated as not activated because the verification still wants to
    // install it; markAll has a golden file of its own.
    const struct
    {
        bool markAll;
        const char* golden;
    } rows[] = {{false, "inventory_activation.json"}, {true, "inventory_activation_markall.json"}};
    for (const auto& row : rows) {
        // The update changes the record, so each row needs a new one.
        CZQToolsSystemInventoryNS record = deployedRecord();
        ASSERT_EQ(xup->updateActivationResults(record, row.markAll), 0) << row.golden;
        ASSERT_EQ(facade().setSystemInventoryNamespace(record), 0);
        EXPECT_TRUE(nuvtest::matchesGolden(std::string(kGolden) + row.golden, inventoryPage()));
    }
    // Offline, every waiting entry is marked.
    auto offline = adapter(true, true);
    // No verification ran on this adapter and markAll is false, yet c.vib at index 2 must become
    // Success.
    CZQToolsSystemInventoryNS record = deployedRecord();
    ASSERT_EQ(offline->updateActivationResults(record, false), 0);
    bool found = false;
    EXPECT_EQ(record.getObjectListItem(QStringLiteral("ComponentInventory"), 2, found)
                  ->getString(QStringLiteral("DeploymentResult"), found),
              QStringLiteral("Success"));

    // Nothing waited for the reboot, or there are no entries: not to be stored.
    CZQToolsSystemInventoryNS done;
    // Even with markAll there is nothing to mark, as d.vib was already finished; the answer 1
    // tells the caller not to store the record.
    done.setObjectList(QStringLiteral("ComponentInventory"), {entry("d.vib", "Success")}, true);
    EXPECT_EQ(xup->updateActivationResults(done, true), 1);
    CZQToolsSystemInventoryNS empty;
    EXPECT_EQ(xup->updateActivationResults(empty, false), 1);
    // NodeStatus reads Success even though the answer was 1.
    EXPECT_EQ(empty.getString(QStringLiteral("NodeStatus"), found), QStringLiteral("Success"));
    EXPECT_TRUE(logged("Failed to read ComponentInventory from systeminventory"));
}

TEST_F(XupAdapterTest, InventoriedPackagesMustStillBeStaged)
{
    // The record names a.vib and own.rpm. a.vib is found as A.VIB, so case doesn't count, and
    // b.vib shows that a staged file without an entry does no harm.
    nuvtest::writeFile(staging + "/A.VIB", "");
    nuvtest::writeFile(staging + "/b.vib", "");
    CZQToolsSystemInventoryNS record;
    record.setObjectList(QStringLiteral("ComponentInventory"), {entry("a.vib", ""), entry("own.rpm", "")}, true);
    const struct
    {
        QStringList exclusions;
        bool missing;
    } rows[] = {
        {{}, true}, {{QStringLiteral("OWN.rpm")}, false}, // excluded and missing
    };
    auto xup = adapter();
    // own.rpm is not staged, so the first row reports a missing component. The second excludes it
    // as OWN.rpm, again in another case, and nothing is missing any more.
    for (const auto& row : rows) {
        EXPECT_EQ(xup->compareComponents(record, row.exclusions), row.missing)
            << row.exclusions.join(",").toStdString();
    }
    // The messages come from both rows, as the log is not cleared between them.
    EXPECT_TRUE(logged("one or more components are missing in staging directory"));
    EXPECT_TRUE(logged("Skipping component since it is present in exclusion list"));
    EXPECT_TRUE(logged("all the components are present in staging directory"));
    // A record without entries counts as missing components, so true is the answer when there is
    // nothing to compare.
    EXPECT_TRUE(xup->compareComponents(CZQToolsSystemInventoryNS(), {})) << "no entries";
}
