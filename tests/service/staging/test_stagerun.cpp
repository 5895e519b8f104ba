// "nuv -stage" as an administrator runs it: the built program against the simulated
// controller, the stand-in update manager and baselines made by sim/xup/mkbaseline.sh,
// served through the controller's virtual media and mounted by the host (or laid out at
// "/mnt/boot" offline). Each row is one run; it checks the request's end state, its
// message ids, what the console showed and what the run left behind.
#include "stagehost.h"

#include "frozendirectory.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"
#include "xupstandin.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace fs = std::filesystem;
using nuvtest::Baseline;
using stagehost::StageHost;

namespace {

const std::string kId = "NUV.6.6.0.";
const char kCopyFailed[] = "Components could not be copied to staging directory/swpackages; Staging Failed";
const char kSignaturesFailed[] = "Signature verification of components failed; Staging Failed";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Whether the lines stand in the text in this order.
bool inOrder(const std::string& text, const std::vector<std::string>& lines, std::string& missing)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos) {
            missing = line;
            return false;
        }
        at = found + line.size();
    }
    return true;
}

std::vector<std::string> calledOperations()
{
    std::vector<std::string> operations;
    for (const nuvtest::xup::Call& call : nuvtest::xup::calls()) {
        operations.push_back(call.get("operation"));
    }
    return operations;
}

// Emptied, and still the program's: nothing left but its marker.
bool stagingEmpty(StageHost& host)
{
    return nuvtest::entriesOf(host.stagingPath()) == std::vector<std::string>{".nuvstaging"};
}

void flipLastByte(const std::string& file)
{
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(-1, std::ios::end);
    const char c = static_cast<char>(f.get() ^ 0x01);
    f.seekp(-1, std::ios::end);
    f.put(c);
}

std::string combinedReport(const std::string& system, const std::string& more = "")
{
    return "<?xml version=\"1.0\"?>\n<combinedreport><updatetobeappliedreport><system>" + system +
           "</system></updatetobeappliedreport>" + more + "</combinedreport>\n";
}

std::string needs(const std::string& file, const std::string& name)
{
    return "<component><filename>" + file + "</filename><name>" + name + "</name><version>1.0</version></component>";
}

struct Row
{
    const char* name;
    bool online; // mounts through the host (needs /dev/fuse)
    std::function<void(StageHost&)> arrange;
    int exitCode;
    const char* state;
    const char* messageId;
    std::string additional;
    std::vector<std::string> console; // shown in this order
    std::function<void(StageHost&, const nuvtest::E2eHost::Run&)> check;
    enum Needs { Nothing, AnotherAccount, Devices } needs = Nothing; // what the machine must allow
};

Baseline::Options older()
{
    Baseline::Options options;
    options.debranded = false;
    return options;
}

const std::vector<std::string> kUpToStaging = {"Cleared Staging directory", "Staging in progress..."};

std::vector<std::string> lines(std::vector<std::string> first, const std::vector<std::string>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The log with its entries' long messages joined again (the logger cuts them into lines).
std::string unwrapped(std::string log)
{
    log.erase(std::remove(log.begin(), log.end(), '\n'), log.end());
    return log;
}

// Whether a file below the directory holds the text.
bool anyFileHolds(const std::string& directory, const std::string& text)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file() && !entry.is_symlink() && contains(nuvtest::readFile(entry.path()), text)) {
            return true;
        }
    }
    return false;
}

// The message catalogue made a FIFO or a device on the image: a copy that opened it would
// wait for ever or fill the staging file system. It is named and left out; the stage goes on.
Row catalogueThatIsNoFile(const char* name, bool online, const char* special, const char* kind)
{
    return {name,
            online,
            [online, special](StageHost& h) {
                Baseline::Options options;
                options.specials = {{"packages/assets/XUPRegistryEN.json", special}};
                h.useImage(online, options);
            },
            0,
            "Staged",
            "Success",
            "",
            lines(kUpToStaging, {"Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
            [online, kind](StageHost& h, const nuvtest::E2eHost::Run& run) {
                EXPECT_EQ(nuvtest::occurrences(unwrapped(run.log), std::string("Not copied, it is ") + kind + ": " +
                                                                       StageHost::imageRoot(online) +
                                                                       "/packages/assets/XUPRegistryEN.json"),
                          1u)
                    << run.log;
                EXPECT_TRUE(contains(run.log, "Copying XUP message catalogue to staging directory failed"));
                EXPECT_FALSE(fs::exists(h.stagingPath() + "/XUPRegistryEN.json"));
                EXPECT_FALSE(h.dvdInserted());
            },
            std::string(special) == "zero" ? Row::Devices : Row::Nothing};
}

// A link beside a package whose name differs only in letter case, named by the update
// manager's report: the listed package is what is staged, never what the link names.
const char kVaultSecret[] = "VAULT-SECRET-0123456789";
Row caseVariantLink(const char* name, bool online)
{
    return {name,
            online,
            [online](StageHost& h) {
                nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/secret.key"), kVaultSecret, 0600);
                Baseline::Options options;
                options.links = {{"packages/BETA-1.0-1.noarch.rpm", nuvtest::path("/opt/nuv/vital/secret.key")}};
                h.useImage(online, options);
                nuvtest::xup::setState(
                    "stage", "combined",
                    combinedReport("<needs_install>" + needs("BETA-1.0-1.noarch.rpm", "beta") + "</needs_install>"));
            },
            0,
            "Staged",
            "Success",
            "",
            lines(kUpToStaging, {"Staged 1 components to [/opt/nuv/tmp/stagingdirectory]"}),
            [](StageHost& h, const nuvtest::E2eHost::Run&) {
                EXPECT_FALSE(anyFileHolds(h.stagingPath(), kVaultSecret)) << "no byte of the vault is staged";
                EXPECT_TRUE(nuvtest::readFile(h.stagingPath() + "/beta-1.0-1.noarch.rpm") ==
                            nuvtest::readFile(nuvtest::root() + "/baselines/b1/tree/packages/beta-1.0-1.noarch.rpm"))
                    << "the package itself";
                EXPECT_FALSE(fs::exists(h.stagingPath() + "/BETA-1.0-1.noarch.rpm"));
            }};
}

// An older-naming image whose bundle database holds the software-key table and what the
// statements add.
void useBundleDatabase(StageHost& h, const std::string& statements)
{
    Baseline::Options options = older();
    options.database = true;
    h.useBaseline("b1", options, [&statements](const Baseline& b) {
        const std::string database = b.packageRoot() + "/db/BaselineDB.pdb";
        fs::remove(database);
        Baseline::run(
            {"sqlite3", database,
             "CREATE TABLE CSWKey(attachable_id_h_LONGLONG INTEGER, sw_key_expected_path_h_STRING TEXT);" + statements},
            "sqlite3 failed");
    });
}

Row directDeployCount(const char* name, const char* installSet, const char* staged)
{
    return {name,
            true,
            [installSet](StageHost& h) {
                h.useBaseline("b1");
                h.patchSettings(std::string(R"({"DirectDeploy":true,"InstallSet":)") + installSet + "}");
            },
            0,
            "Staged",
            "Success",
            "",
            lines(kUpToStaging, {"Analyzing applicable components...", staged}),
            nullptr};
}

const Row kRows[] = {
    {"Staged",
     true,
     [](StageHost& h) { h.useBaseline("b1"); },
     0,
     "Staged",
     "Success",
     "",
     {},
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(nuvtest::matchesGolden("tests/service/staging/golden/stage_staged.txt", run.console));
         for (const char* file :
              {"alpha-1.0-1.noarch.rpm", "alpha-1.0-1.noarch.compsig", "alpha-1.0-1.noarch_conf/settings.cfg",
               "beta-1.0-1.noarch.rpm", "gamma.vqexe", "bp2026.03.xml", "x64/xup_bin_x64", "x64/rest/ombrixrest",
               "x64/tunldriver/modules/tunl.ko", "dorapi_en.qm", "XUPRegistryEN.json", ".nuvstaging"}) {
             EXPECT_TRUE(fs::exists(h.stagingPath() + "/" + file)) << file;
         }
         const Json::Value inventory = h.page(stagehost::kInventoryPage);
         EXPECT_EQ(inventory["ComponentCount"].asInt(), 3);
         EXPECT_EQ(inventory["BundleVersion"].asString(), "2026.03 1");
         EXPECT_EQ(inventory["OSVersion"].asString(), "RIzere ESXi 7.0.3");
         EXPECT_EQ(inventory["OmbrixVersion"].asString(), "") << "generation 7 names no firmware version";
         for (const char* member : {"StageStartTime", "StageEndTime"}) {
             const std::string time = inventory[member].asString();
             EXPECT_TRUE(time.size() == 14 && time.find_first_not_of("0123456789") == std::string::npos) << time;
         }
         EXPECT_LE(inventory["StageStartTime"].asString(), inventory["StageEndTime"].asString());
         EXPECT_TRUE(inventory["TotalStageTimeInSecs"].isIntegral());
         EXPECT_EQ(h.page(stagehost::kSettingsPage)["UriBaselineVersion"].asString(), "2026.03 1");
         EXPECT_FALSE(h.page(stagehost::kStatusPage)["IsSelfUpdate"].asBool());
         EXPECT_FALSE(h.dvdInserted()) << "ejected after the stage";
         EXPECT_FALSE(fs::exists(nuvtest::path(stagehost::kHostMount)));
         EXPECT_EQ(calledOperations(), (std::vector<std::string>{"version", "stage"}));
     }},
    {"StagedInAutoStageWithDeployAllowedAndAnAddressInCapitals", true,
     [](StageHost& h) {
         const Baseline& b = h.useBaseline("b1");
         fs::copy_file(b.iso(), h.sim().stateDir() + "/B1.ISO");
         h.patchStatus(R"({"Mode":"AutoStage"})");
         h.patchSettings(R"({"UpdateSubOperationAllowed":"StageAndDeploy","UriBaseline":)"
                         R"("HTTP://127.0.0.1:8080/BASELINES/B1.ISO"})");
     },
     1, "Staged", "HigherNUVModeIsNeeded", "",
     lines(kUpToStaging, {"Mounting Baseline URI HTTP://127.0.0.1:8080/BASELINES/B1.ISO...",
                          "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     nullptr},
    {"NothingApplies", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("stage", "combined", combinedReport(""));
         h.patchSettings(R"({"RebootOptions":{"Action":"ifneeded","DelaySeconds":600,"RebootMessage":"later"}})");
     },
     0, "Activated", "Success", "",
     lines(kUpToStaging, {"Analyzing applicable components...", "No applicable components found",
                          "Moving the firmware Install state to activated as the server is up-to-date"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_EQ(h.page(stagehost::kInventoryPage)["ComponentCount"].asInt(), 0) << "the inventory is still written";
         EXPECT_TRUE(h.page(stagehost::kInventoryPage).isMember("StageStartTime"));
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/alpha-1.0-1.noarch.rpm"));
         const Json::Value reboot = h.page(stagehost::kSettingsPage)["RebootOptions"];
         EXPECT_EQ(reboot["Action"].asString(), "IfNeeded") << "another letter case is replaced";
         EXPECT_EQ(reboot["DelaySeconds"].asInt(), 60);
         EXPECT_EQ(reboot["RebootMessage"].asString(), "Rebooting this server");
     }},
    {"AnApplianceRequestTheProgramDoesNotUnderstand",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.patchStatus(R"({"OperationRequestor":"ZQTrovane"})");
         h.patchSettings(R"({"RebootOptions":{"Action":"No","DelaySeconds":600,"RebootMessage":"later"}})");
         h.sim().seed("/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings", R"({"Bogus":true})");
     },
     1,
     "StageFailed",
     "UnknownDataInZQServerSettings",
     "",
     {"NUV could not understand request received from ZQX Trovane. Staging failed"},
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_FALSE(contains(run.console, "Staging in progress"));
         EXPECT_EQ(h.page(stagehost::kSettingsPage)["RebootOptions"]["DelaySeconds"].asInt(), 600) << "kept";
     }},
    {"BusyVirtualMediaWithoutRetries", false,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.sim().control(R"({"cmd":"virtual-media-limit","connections":0})");
     },
     1, "StageFailed", "VirtualMediaBusy", "",
     lines(kUpToStaging, {"Mounting Baseline URI http://127.0.0.1:8080/baselines/b1.iso...",
                          "Ombrix Virtual Media is busy", "ISO Mounting failed; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::occurrences(run.console, "Ombrix Virtual Media is busy"), 1u);
         EXPECT_FALSE(contains(run.console, "Mount attempt failed"));
         EXPECT_FALSE(contains(run.log, "VirtualMediaMountRetry"));
         EXPECT_FALSE(h.dvdInserted());
     }},
    {"BusyVirtualMediaIsTriedAgainAfterEachPause", false,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.patchSettings(R"({"StageRetryCount":2,"StageRetryDelay":1})");
         h.sim().control(R"({"cmd":"virtual-media-limit","connections":0})");
     },
     1, "StageFailed", "VirtualMediaBusy", "",
     lines(kUpToStaging, {"Ombrix Virtual Media is busy",
                          "Mount attempt failed sleeping for 1 seconds before retry 1 out of total 2 "
                          "retries.",
                          "Ombrix Virtual Media is busy",
                          "Mount attempt failed sleeping for 1 seconds before retry 2 out of total 2 "
                          "retries.",
                          "Ombrix Virtual Media is busy", "ISO Mounting failed; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::occurrences(run.console, "Ombrix Virtual Media is busy"), 3u);
         EXPECT_EQ(nuvtest::occurrences(run.log, "Granular status update  is : " + kId + "VirtualMediaMountRetry"), 2u);
         EXPECT_TRUE(contains(run.log, "Baseline URI [b1.iso] mount attempt 3 retry count 0"));
         EXPECT_FALSE(h.dvdInserted());
     }},
    {"AnImageTheHostDoesNotShowFailsTheMount", false,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.sim().control(R"({"cmd":"virtual-media-present"})");
     },
     1, "StageFailed", "VirtualMediaMountingFailed", "", lines(kUpToStaging, {"ISO Mounting failed; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) { EXPECT_FALSE(h.dvdInserted()) << "the mounter ejected it"; }},
    {"AnImageWithoutBundleDescriptionAtAnAddressWithCredentials", true,
     [](StageHost& h) {
         h.useBaseline("b1", Baseline::Options(),
                       [](const Baseline& b) { fs::remove(b.packageRoot() + "/bp2026.03.xml"); });
         h.patchSettings(R"({"UriBaseline":"https://admin:s3cret@127.0.0.1:8080/baselines/b1.iso"})");
     },
     1, "StageFailed", "BaselineUriIsNotAnWPK",
     kId + "BaselineUriIsNotAnWPKDetail[https://<********>127.0.0.1:8080/baselines/b1.iso]",
     lines(kUpToStaging, {"Mounting Baseline URI https://<********>127.0.0.1:8080/baselines/b1.iso...",
                          "Mounted ISO is not an WPK image Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_FALSE(h.dvdInserted()) << "dismounted";
         EXPECT_FALSE(contains(run.console + run.log, "s3cret"));
         for (const std::string& entry : run.systemLog) {
             EXPECT_FALSE(contains(entry, "s3cret")) << entry;
         }
     }},
    {"AnImageWithoutTheUpdateManager", true,
     [](StageHost& h) {
         h.useBaseline("b1", Baseline::Options(),
                       [](const Baseline& b) { fs::remove(b.packageRoot() + "/x64/xup_bin_x64"); });
         h.patchSettings(R"({"SaveLogs":true})");
     },
     1, "StageFailed", "ZQXUPExecutionError", "",
     lines(kUpToStaging, {"Mounted WPK does not contain XUP; Staging Failed"}),
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         // No update manager was staged: only the program's own gatherer may run, and there is none.
         EXPECT_TRUE(contains(run.log, "Unable to collect logs ; gatherlogs file doesn't exist"));
     }},
    {"SavedLogsAreGatheredByTheStagedUpdateManager", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.patchSettings(R"({"SaveLogs":true})");
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "In gatherlogs(); programName=" + h.stagingPath() + "/gatherlogs.sh"))
             << "the staged gatherer";
         EXPECT_TRUE(contains(run.log, "--debuglogdir ")) << "of the debranded update manager";
         bool archived = false;
         for (const fs::directory_entry& entry : fs::directory_iterator(nuvtest::path("/opt/nuv/tmp/logs"))) {
             archived = archived || entry.path().filename().string().rfind("Stage_XUP_NUV_Logs_", 0) == 0;
         }
         EXPECT_TRUE(archived) << "moved into the logs directory";
     }},
    {"AStagingDirectoryThatCannotBeMade",
     true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/afile"), "a file");
         h.patchStatus(R"({"StagingDirectory":"/opt/nuv/tmp/afile/staging"})");
     },
     1,
     "StageFailed",
     "StagingDirectoryCreationFailed",
     kId + "StagingDirectoryCreationFailedDetail[/opt/nuv/tmp/afile/staging]",
     {"Clear staging: Staging directory /opt/nuv/tmp/afile/staging does not exist", "Staging in progress...",
      "Staging directory creation failed; stage failed"},
     nullptr},
    {"ASystemDirectoryIsNeverCleared",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/etc/keep.conf"), "kept");
         h.patchStatus(R"({"StagingDirectory":"/etc"})");
     },
     1,
     "StageFailed",
     "ClearStagingFailed",
     "",
     {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
     [](StageHost&, const nuvtest::E2eHost::Run&) { EXPECT_TRUE(fs::exists(nuvtest::path("/etc/keep.conf"))); }},
    {"SomebodyElsesDirectoryIsNeverCleared",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1-flat.vmdk"), "disk");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1.vmx"), "config");
         h.patchStatus(R"({"StagingDirectory":"/vmfs/volumes/datastore1/vm1"})");
     },
     1,
     "StageFailed",
     "ClearStagingFailed",
     "",
     {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::readFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1-flat.vmdk")), "disk");
         EXPECT_EQ(nuvtest::readFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1.vmx")), "config");
         EXPECT_FALSE(fs::exists(nuvtest::path("/vmfs/volumes/datastore1/vm1/.nuvstaging")));
         EXPECT_TRUE(contains(run.log, "Staging directory /vmfs/volumes/datastore1/vm1 is not cleared: not this "
                                       "program's"))
             << run.log;
         EXPECT_FALSE(h.dvdInserted()) << "nothing was mounted";
     }},
    // Any local account can take the temporary directory's default name first.
    {"ALinkUnderTheDefaultNameIsNeverFollowedIntoSomebodyElsesDirectory",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1-flat.vmdk"), "disk");
         fs::remove_all(nuvtest::path("/tmp/stagingdirectory"));
         fs::create_symlink(nuvtest::path("/vmfs/volumes/datastore1/vm1"), nuvtest::path("/tmp/stagingdirectory"));
         h.patchStatus(R"({"StagingDirectory":"/tmp/stagingdirectory"})");
     },
     1,
     "StageFailed",
     "ClearStagingFailed",
     "",
     {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::readFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1-flat.vmdk")), "disk");
         EXPECT_FALSE(fs::exists(nuvtest::path("/vmfs/volumes/datastore1/vm1/.nuvstaging")));
         EXPECT_TRUE(fs::is_symlink(nuvtest::path("/tmp/stagingdirectory")));
         EXPECT_TRUE(contains(run.log, "Staging directory /tmp/stagingdirectory is not cleared: not this program's"))
             << run.log;
     }},
    {"TheWorkDirectoryIsNeverCleared",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/keep.txt"), "kept");
         h.patchStatus(R"({"StagingDirectory":"/opt/nuv/tmp"})");
     },
     1,
     "StageFailed",
     "ClearStagingFailed",
     "",
     {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/keep.txt")), "kept");
         EXPECT_TRUE(contains(run.log, "/opt/nuv/tmp is a system directory")) << run.log;
     }},
    {"TheProgramsOwnDirectoryIsEmptiedAndStaysItsOwn", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/nuvstage/.nuvstaging"), "");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/nuvstage/old-1.0.rpm"), "an older stage's");
         h.patchStatus(R"({"StagingDirectory":"/vmfs/volumes/datastore1/nuvstage"})");
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging, {"Staged 3 components to [/vmfs/volumes/datastore1/nuvstage]"}),
     [](StageHost&, const nuvtest::E2eHost::Run&) {
         const std::string staging = nuvtest::path("/vmfs/volumes/datastore1/nuvstage");
         EXPECT_FALSE(fs::exists(staging + "/old-1.0.rpm"));
         EXPECT_TRUE(fs::exists(staging + "/alpha-1.0-1.noarch.rpm"));
         EXPECT_TRUE(fs::is_regular_file(staging + "/.nuvstaging"));
     }},
    // A link on the image names a host tree: nothing of it reaches the staging directory.
    {"ALinkedTunlDriverTreeCopiesNothingOfTheHost", true,
     [](StageHost& h) {
         Baseline::Options options;
         options.links = {{"packages/x64/tunldriver", nuvtest::path("/opt/nuv/vital")}};
         h.useBaseline("b1", options);
     },
     1, "StageFailed", "FileCopyError", "",
     lines(kUpToStaging, {"tunl drivers could not be copied to staging directory; Staging Failed",
                          "XUP could not be copied to staging directory; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "Link on the image, not copied: " + nuvtest::path(stagehost::kHostMount) +
                                           "/packages/x64/tunldriver"))
             << run.log;
         for (const fs::directory_entry& entry : fs::recursive_directory_iterator(h.stagingPath())) {
             const std::string name = entry.path().filename().string();
             EXPECT_TRUE(name != "nuv_aes" && name != "AppToken.dat" && name != "nuv.pdb") << entry.path();
         }
         EXPECT_FALSE(h.dvdInserted()) << "ejected";
     }},
    // The catalogue is copied twice; its link is named once, and the stage goes on without it.
    {"ALinkedMessageCatalogueIsNamedOnceAndNotCopied", true,
     [](StageHost& h) {
         nuvtest::writeFile(nuvtest::path("/etc/host-catalogue.json"), "the host's own");
         Baseline::Options options;
         options.links = {{"packages/assets/XUPRegistryEN.json", nuvtest::path("/etc/host-catalogue.json")}};
         h.useBaseline("b1", options);
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::occurrences(run.log, "Link on the image, not copied: "), 1u) << run.log;
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/XUPRegistryEN.json"));
     }},
    {"ALinkedPackageRootStagesNothing", true,
     [](StageHost& h) {
         Baseline::Options options;
         options.links = {{"packages", nuvtest::path("/srv/elsewhere/packages")}};
         h.useBaseline("b1", options);
     },
     1, "StageFailed", "FileCopyError", "",
     lines(kUpToStaging, {"XUP could not be copied to staging directory; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "Link on the image, not copied: " + nuvtest::path(stagehost::kHostMount) + "/packages"))
             << run.log;
         EXPECT_TRUE(fs::exists(nuvtest::path("/srv/elsewhere/packages/x64/xup_bin_x64"))) << "the host has a tree";
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/x64"));
         EXPECT_TRUE(calledOperations().empty()) << "the update manager never ran";
         EXPECT_FALSE(h.dvdInserted()) << "ejected";
     }},
    // The image's bundle database computes for ever: it is not used, and the stage goes on.
    {"ABundleDatabaseWithoutEndIsNotUsed", true,
     [](StageHost& h) {
         useBundleDatabase(h, "CREATE VIEW CComponent AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                              "n) SELECT i AS h_id_h_LONGLONG, 'p' || i || '.rpm' AS component_file_name_h_STRING "
                              "FROM n;");
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging, {"Analyzing applicable components...", "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "The bundle database is not used: CComponent or CSWKey is no table")) << run.log;
         EXPECT_TRUE(contains(run.log, "Unable to read self discovery components from BaselineDB.pdb, all components "
                                       "will be downloaded."));
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/beta-1.0-1.noarch.rpm")) << "copied before the inventory";
     }},
    {"TooLittleRoomForTheUpdateManager", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::root() + "/dfbin/df",
                            "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                            "echo 'stand-in 99999999 0 1000 0% /'\n",
                            0755);
         h.prependToPath(nuvtest::root() + "/dfbin");
     },
     1, "StageFailed", "InsufficientDiskSpace", kId + "InsufficientDiskSpaceDetail[/opt/nuv/tmp/stagingdirectory,*",
     lines(kUpToStaging, {"Insufficient available disk space to copy XUP files; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         // Twice the update manager's files and 1,000,000,000 bytes.
         const std::string detail = h.additional();
         const unsigned long long required = std::stoull(detail.substr(detail.find(',') + 1));
         EXPECT_GT(required, 1000000000ULL);
         EXPECT_EQ((required - 1000000000ULL) % 2, 0u);
     }},
    {"AnUpdateManagerWithoutItsRestTree", true,
     [](StageHost& h) {
         h.useBaseline("b1", Baseline::Options(),
                       [](const Baseline& b) { fs::remove_all(b.packageRoot() + "/x64/rest"); });
     },
     1, "StageFailed", "FileCopyError", "",
     lines(kUpToStaging, {"ombrixrest files could not be copied to staging directory; Staging Failed",
                          "XUP could not be copied to staging directory; Staging Failed"}),
     nullptr},
    {"AChangedByteInTheUpdateManager", true,
     [](StageHost& h) {
         h.useBaseline("b1", Baseline::Options(),
                       [](const Baseline& b) { flipLastByte(b.packageRoot() + "/x64/xup_bin_x64"); });
     },
     1, "StageFailed", "XUPSecurityVerficationFailed", "",
     lines(kUpToStaging, {"Signature verification of XUP files failed; Staging Failed"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_TRUE(calledOperations().empty()) << "the update manager never ran";
         EXPECT_TRUE(stagingEmpty(h));
     }},
    {"AnUpdateManagerOlderThanSevenFour", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("version", "output", "Nuvarro Manager 7.3.0\n");
     },
     1, "StageFailed", "ZQXUPVersionMismatch", "",
     lines(kUpToStaging, {"Version of XUP in the baseline ISO is lower than 7.4; Staging Failed"}), nullptr},
    {"AnUpdateManagerThatCannotTellItsVersion", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("version", "signal", "HUP");
     },
     1, "StageFailed", "XUPExecutionError", "",
     lines(kUpToStaging, {"Unable to execute XUP to verify XUP version; Staging Failed"}), nullptr},
    {"AFailedInventoryPassesOnTheUpdateManagersId", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("stage", "exit", "255");
         nuvtest::xup::setState("stage", "details",
                                "<executiondetails><startuperror>true</startuperror><errorreport><errorcode>"
                                "InventoryAborted</errorcode></errorreport></executiondetails>");
     },
     1, "StageFailed", "XUPInventoryFailed", "InventoryAborted",
     lines(kUpToStaging,
           {"Analyzing applicable components...", "XUP Inventory could not be completed successfully; Staging Failed"}),
     nullptr},
    {"AComponentTheImageLacks", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("stage", "combined",
                                combinedReport("<needs_install>" + needs("alpha-1.0-1.noarch.rpm", "alpha") +
                                               needs("ghost-1.0-1.noarch.rpm", "ghost") + "</needs_install>"));
     },
     1, "StageFailed", "FileCopyError", "",
     lines(kUpToStaging,
           {"Staging alpha-1.0-1.noarch.rpm : alpha", "Staging failed ghost-1.0-1.noarch.rpm : ghost", kCopyFailed}),
     nullptr},
    {"AnotherRequestInProgress",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.patchSettings(R"({"RequestStatus":"Installing"})");
     },
     1,
     "Installing",
     "None",
     "",
     {"Current deploy status is Installing. Staging not allowed"},
     [](StageHost&, const nuvtest::E2eHost::Run& run) { EXPECT_FALSE(contains(run.console, "Staging in progress")); }},
    {"ATamperedPackageFailsBeforeTheInventory", true,
     [](StageHost& h) {
         h.useBaseline("b1", older(),
                       [](const Baseline& b) { flipLastByte(b.packageRoot() + "/beta-1.0-1.noarch.rpm"); });
     },
     1, "StageFailed", "CompSecurityVerficationFailed", "", lines(kUpToStaging, {kSignaturesFailed}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_EQ(calledOperations(), (std::vector<std::string>{"version"})) << "no inventory";
         EXPECT_TRUE(stagingEmpty(h));
     }},
    {"SignatureFailuresInTheInventoryNeverReportStaged", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         Json::Value staging = nuvtest::parseJson(nuvtest::readFile(h.host().dataDir() + "/staging.json"));
         staging["signatureFailureReason"] = "Signature validation failed on the component.";
         h.host().writeData("staging.json", nuvtest::compactJson(staging));
         nuvtest::xup::setState(
             "stage", "combined",
             combinedReport("<has_failed_dependencies>true</has_failed_dependencies><needs_install>" +
                                needs("alpha-1.0-1.noarch.rpm", "alpha") + "</needs_install>",
                            "<faileddependencyreport><system><component><filename>beta-1.0-1.noarch.rpm</filename>"
                            "<name>beta</name><version>1.0</version><failed_dependencies_list><failed_dependency>"
                            "SIGNATURE validation failed on the component.</failed_dependency>"
                            "</failed_dependencies_list></component></system></faileddependencyreport>"));
     },
     1, "StageFailed", "CompSecurityVerficationFailed", "",
     lines(kUpToStaging, {"Analyzing applicable components...", kSignaturesFailed}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_FALSE(contains(run.console, "Staged "));
         for (const Json::Value& entry : nuvtest::parseJson(h.sim().requestLog())) {
             EXPECT_FALSE(contains(entry["body"].asString(), "\"Staged\"")) << entry["path"].asString();
         }
         EXPECT_TRUE(stagingEmpty(h));
     }},
    {"TheOlderNamingWithItsDatabaseCopiesAfterTheInventory", true,
     [](StageHost& h) {
         Baseline::Options options = older();
         options.database = true;
         options.swpackages = true;
         h.useBaseline("b1", options);
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging, {"Analyzing applicable components...", "Staging alpha-1.0-1.noarch.rpm : alpha",
                          "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_EQ(nuvtest::occurrences(run.log, "Checksig verification of RPMs has succeeded."), 2u)
             << "the self-discovery package before the inventory, then all after it";
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/beta-1.0-1.noarch.rpm"));
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/db")) << "the database went with the self-discovery packages";
         const std::vector<nuvtest::xup::Call> calls = nuvtest::xup::calls();
         ASSERT_EQ(calls.size(), 2u);
         EXPECT_TRUE(contains(calls[1].get("input"), "/media/hostcd/zq/swpackages")) << "read from the image";
     }},
    {"TheOlderNamingWithoutDatabaseCopiesFirstAndDeletesWhatDoesNotApply", true,
     [](StageHost& h) {
         h.useBaseline("b1", older());
         Json::Value staging = nuvtest::parseJson(nuvtest::readFile(h.host().dataDir() + "/staging.json"));
         staging["bundledPackageNames"].append("gamma.vqexe");
         h.host().writeData("staging.json", nuvtest::compactJson(staging));
         nuvtest::xup::setState("stage", "combined",
                                combinedReport("<needs_install>" + needs("alpha-1.0-1.noarch.rpm", "alpha") +
                                               needs("gamma.vqexe", "gamma") + "</needs_install>"));
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging,
           {"Analyzing applicable components...", "Staged 2 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/alpha-1.0-1.noarch.rpm"));
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/gamma.vqexe")) << "a bundled package";
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/beta-1.0-1.noarch.rpm")) << "inapplicable";
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/beta-1.0-1.noarch_conf"));
         const std::vector<nuvtest::xup::Call> calls = nuvtest::xup::calls();
         ASSERT_EQ(calls.size(), 2u);
         EXPECT_TRUE(contains(calls[1].get("input"), "SOURCEPATH=" + h.stagingPath())) << "read from the staging";
     }},
    {"OfflineTheImageAtMntBootIsStagedWithoutMountOrComponentCheck", false,
     [](StageHost& h) {
         Baseline::Options options;
         options.iso = false;
         h.layOutOffline(h.useBaseline("b1", options));
         h.patchSettings(R"({"OperationMode":"Offline"})");
         h.setEnvironment("QUENTAR", "1");
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "ISO already mounted in Offline Mode."));
         EXPECT_FALSE(contains(run.log, "Checksig verification"));
         EXPECT_FALSE(contains(run.console, "Mounting Baseline URI"));
         EXPECT_FALSE(contains(h.sim().requestLog(), "VirtualMedia/CD1")) << "no virtual media";
         EXPECT_TRUE(fs::exists(nuvtest::path("/mnt/boot/packages/alpha-1.0-1.noarch.rpm"))) << "left as it was";
     }},
    // The hand-over writes into the controller's BLOB store, which only the host channel
    // reaches; on the virtual NIC it is tried and its failure is shown.
    {"OfflineAFailedStageGathersTheLogsForTheController", false,
     [](StageHost& h) {
         Baseline::Options options;
         options.iso = false;
         h.layOutOffline(h.useBaseline("b1", options));
         h.patchSettings(R"({"OperationMode":"Offline"})");
         h.setEnvironment("QUENTAR", "1");
         nuvtest::xup::setState("stage", "exit", "255");
         nuvtest::sim::installTool("gatherlogs.sh", "/opt/nuv/bin/gatherlogs.sh"); // the program's own
     },
     1, "StageFailed", "XUPInventoryFailed", "",
     lines(kUpToStaging, {"XUP Inventory could not be completed successfully; Staging Failed",
                          "Collection of gatherlogs during offline mode failed"}),
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "Started Generation of Gatherlogs for Offline"));
         EXPECT_EQ(nuvtest::sim::calls("gatherlogs.sh").size(), 1u);
         EXPECT_FALSE(contains(run.log, "Dismounting ISO")) << "the offline image is never touched";
     }},
    {"ADirectDeployStagesTheControllersInstallSet", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         h.patchSettings(R"({"DirectDeploy":true,"InstallSet":[{"InstallComponent":"beta-1.0-1.noarch.rpm"}]})");
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging,
           {"Analyzing applicable components...", "Staged 1 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_EQ(calledOperations(), (std::vector<std::string>{"version"})) << "no inventory";
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/beta-1.0-1.noarch.rpm"));
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/alpha-1.0-1.noarch.rpm"));
     }},
    // The controller's names are patterns: the count is of the packages they staged.
    directDeployCount("ADirectDeployCountsThePackagesStagedNotTheNames",
                      R"([{"InstallComponent":"ghost-1.0-1.noarch.rpm"},{"InstallComponent":"beta-1.0-1.noarch.rpm"}])",
                      "Staged 1 components to [/opt/nuv/tmp/stagingdirectory]"),
    directDeployCount("ADirectDeployPatternCountsEveryPackageItStaged", R"([{"InstallComponent":"*.rpm"}])",
                      "Staged 2 components to [/opt/nuv/tmp/stagingdirectory]"),
    catalogueThatIsNoFile("AFifoAsTheCatalogueIsNamedAndNotCopied", true, "fifo", "a FIFO"),
    catalogueThatIsNoFile("OfflineAFifoAsTheCatalogueIsNamedAndNotCopied", false, "fifo", "a FIFO"),
    // Offline only: the host's image mounts show a device under another name.
    catalogueThatIsNoFile("OfflineADeviceAsTheCatalogueIsNamedAndNotRead", false, "zero", "a character device"),
    caseVariantLink("ALinkBesideAPackageInAnotherCaseStagesThePackage", true),
    caseVariantLink("OfflineALinkBesideAPackageInAnotherCaseStagesThePackage", false),
    // Every value the database computes is huge: none is kept whole, the read ends within
    // its time, the database is not used and the stage goes on in little memory.
    {"ABundleDatabaseOfHugeValuesIsNotUsed", true,
     [](StageHost& h) {
         useBundleDatabase(h, "CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, k TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                              "INSERT INTO CComponent SELECT i, 'p' || i FROM n;"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                              "INSERT INTO CSWKey SELECT i, 'software:sd:x' FROM n;"
                              // A virtual column is stored nowhere: its rows were written without it,
                              // which an insert through it would compute, each at the cost it has.
                              "PRAGMA writable_schema=ON;"
                              "UPDATE sqlite_schema SET sql = 'CREATE TABLE CComponent(h_id_h_LONGLONG INTEGER, "
                              "k TEXT, component_file_name_h_STRING TEXT GENERATED ALWAYS AS "
                              "(printf(''%.*c'', 400000000, ''x'') || k || ''.rpm'') VIRTUAL)' "
                              "WHERE name = 'CComponent';");
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging, {"Analyzing applicable components...", "Staged 3 components to [/opt/nuv/tmp/stagingdirectory]"}),
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(contains(run.log, "The bundle database is not used: ")) << run.log;
         EXPECT_TRUE(contains(run.log, "Unable to read self discovery components from BaselineDB.pdb, all components "
                                       "will be downloaded."));
         EXPECT_GT(run.peakRssKb, 0);
         EXPECT_LT(run.peakRssKb, 256 * 1024) << "KiB at the peak";
     }},
    // The staging directory is a link the administrator made onto a datastore: the stage
    // and its log gathering take it where it leads.
    {"SavedLogsAreGatheredFromALinkedStagingDirectory", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/stage/.nuvstaging"), "");
         fs::create_symlink(nuvtest::path("/vmfs/volumes/datastore1/stage"),
                            nuvtest::path("/vmfs/volumes/datastore1/linked"));
         h.patchStatus(R"({"StagingDirectory":"/vmfs/volumes/datastore1/linked"})");
         h.patchSettings(R"({"SaveLogs":true})");
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staged 3 components to [/vmfs/volumes/datastore1/linked]"}),
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_FALSE(contains(run.log, "Gatherlogs copy failed")) << run.log;
         bool archived = false;
         for (const fs::directory_entry& entry : fs::directory_iterator(nuvtest::path("/opt/nuv/tmp/logs"))) {
             archived = archived || entry.path().filename().string().rfind("Stage_XUP_NUV_Logs_", 0) == 0;
         }
         EXPECT_TRUE(archived) << "moved into the logs directory";
         EXPECT_TRUE(fs::is_symlink(nuvtest::path("/vmfs/volumes/datastore1/linked")));
     }},
    // Another account made the temporary directory's default first, empty: it is never adopted.
    {"AnotherAccountsEmptyDirectoryUnderTheDefaultNameIsNeverAdopted",
     false,
     [](StageHost& h) {
         h.useBaseline("b1");
         const std::string taken = nuvtest::path("/tmp/stagingdirectory");
         fs::remove_all(taken);
         nuvtest::makeDirs(taken);
         ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
         h.patchStatus(R"({"StagingDirectory":"/tmp/stagingdirectory"})");
     },
     1,
     "StageFailed",
     "ClearStagingFailed",
     "",
     {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
     [](StageHost&, const nuvtest::E2eHost::Run& run) {
         EXPECT_TRUE(nuvtest::entriesOf(nuvtest::path("/tmp/stagingdirectory")).empty()) << "no marker written";
         EXPECT_TRUE(contains(run.log, "Staging directory /tmp/stagingdirectory is not cleared: not this program's"))
             << run.log;
     },
     Row::AnotherAccount},
    {"AnUpdateManagerOlderThanEightOneInAHigherSecurityState", true,
     [](StageHost& h) {
         h.useBaseline("b1");
         nuvtest::xup::setState("version", "output", "Nuvarro Manager 8.0.5\n");
         h.sim().control(R"({"cmd":"security-service","securityState":"FIPS"})");
     },
     1, "StageFailed", "XUPVersionMismatchInHighSecurityMode", "",
     lines(kUpToStaging, {"Version of XUP in the baseline ISO is lower than 8.1.0; in higher security modes, the "
                          "minimum required version of XUP is 8.1.0; Staging Failed"}),
     nullptr},
    {"AnOwnPackageOfThisVersionWithAHigherBuildStays", true,
     [](StageHost& h) {
         h.rpm().install("5");
         Baseline::Options options;
         options.own = "6.6.0-9";
         h.useBaseline("b1", options);
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staging nuv-6.6.0-9.linux.x86_64.rpm", "Staged 4 components"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         EXPECT_EQ(h.page(stagehost::kStatusPage)["NUVCompName"].asString(), "nuv-6.6.0-9.linux.x86_64.rpm");
         EXPECT_TRUE(fs::exists(h.stagingPath() + "/nuv-6.6.0-9.linux.x86_64.rpm"));
     }},
    {"AnOwnPackageOfThisVersionWithALowerBuildIsLeftOut", true,
     [](StageHost& h) {
         h.rpm().install("5");
         Baseline::Options options;
         options.own = "6.6.0-3";
         h.useBaseline("b1", options);
     },
     0, "Staged", "Success", "", lines(kUpToStaging, {"Staged 3 components"}),
     [](StageHost& h, const nuvtest::E2eHost::Run& run) {
         EXPECT_FALSE(contains(run.console, "nuv-6.6.0-3"));
         EXPECT_FALSE(fs::exists(h.stagingPath() + "/nuv-6.6.0-3.linux.x86_64.rpm"));
         const Json::Value status = h.page(stagehost::kStatusPage);
         EXPECT_FALSE(status["IsSelfUpdate"].asBool());
         EXPECT_EQ(status["SelfUpdateStatus"].asString(), "None");
     }},
    {"ANewerOwnPackageStaysForTheSelfUpdate", true,
     [](StageHost& h) {
         Baseline::Options options;
         options.own = "6.7.0-1";
         h.useBaseline("b1", options);
     },
     0, "Staged", "Success", "",
     lines(kUpToStaging,
           {"Staging nuv-6.7.0-1.linux.x86_64.rpm : Nuvarro Tools for RIzere ESXi", "Staged 4 components to"}),
     [](StageHost& h, const nuvtest::E2eHost::Run&) {
         const Json::Value status = h.page(stagehost::kStatusPage);
         EXPECT_TRUE(status["IsSelfUpdate"].asBool());
         EXPECT_EQ(status["NUVCompName"].asString(), "nuv-6.7.0-1.linux.x86_64.rpm");
         EXPECT_EQ(status["SelfUpdateStatus"].asString(), "Pending");
     }},
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

class StageRow : public ::testing::TestWithParam<Row>
{
};

} // namespace

TEST_P(StageRow, EndsAsTheRowSays)
{
    const Row& row = GetParam();
    if (row.online && !StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    if ((row.needs == Row::AnotherAccount && ::geteuid() != 0) ||
        (row.needs == Row::Devices && !Baseline::canMakeDevices())) {
        GTEST_SKIP() << "another account's directory or a device file cannot be made here";
    }
    StageHost host;
    row.arrange(host);
    const nuvtest::E2eHost::Run run = host.stage();
    EXPECT_EQ(run.exitCode, row.exitCode) << run.console;
    const Json::Value settings = host.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), row.state) << run.console;
    EXPECT_EQ(settings["MessageID"].asString(), row.messageId);
    const std::string additional = host.additional();
    if (!row.additional.empty() && row.additional.back() == '*') {
        EXPECT_EQ(additional.rfind(row.additional.substr(0, row.additional.size() - 1), 0), 0u) << additional;
    } else {
        EXPECT_EQ(additional, row.additional);
    }
    std::string missing;
    EXPECT_TRUE(inOrder(run.console, row.console, missing)) << "missing [" << missing << "] in\n" << run.console;
    if (row.check) {
        row.check(host, run);
    }
}

INSTANTIATE_TEST_SUITE_P(Stage, StageRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A state directory that takes no write of the request (full, or read-only): the request
// cannot become "Staging", so nothing is staged and the command fails instead of ending
// as a success. The console names the file that took no write, never the controller's
// security modes.
struct UnwritableRow
{
    const char* name;
    const char* frozen; // below the root
    std::string console;
    const char* logged;
};

void PrintTo(const UnwritableRow& row, std::ostream* out)
{
    *out << row.name;
}

class UnwritableState : public ::testing::TestWithParam<UnwritableRow>
{
};

const UnwritableRow kUnwritableRows[] = {
    // The program still logs in with its token file there.
    {"TheRequestsDocument", "/opt/nuv/vital/CNUVSettingsData.json",
     "Unable to write the file @ROOT@/opt/nuv/vital/CNUVSettingsData.json: the request state Staging is not saved",
     "Failed to set state & message"},
    // The login itself writes the token file.
    {"TheWholeVault", "/opt/nuv/vital",
     "Vital File Write Failed. Unable to write @ROOT@/opt/nuv/vital/AppToken.dat: NUV cannot log in to Ombrix until "
     "that file can be written",
     "Error value from login with Appid is : -58"},
};

TEST_P(UnwritableState, FailsTheStageAndSaysWhichFile)
{
    const UnwritableRow& row = GetParam();
    StageHost host;
    host.useBaseline("b1");
    // An earlier run laid out the program's state: its documents and database.
    const nuvtest::E2eHost::Run status = host.run({"-status"});
    ASSERT_EQ(status.exitCode, 0) << status.console;
    nuvtest::FrozenDirectory frozen(nuvtest::path(row.frozen));
    if (!frozen.frozen()) {
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    }
    const nuvtest::E2eHost::Run run = host.stage();
    EXPECT_NE(run.exitCode, 0) << run.console << run.log;
    std::string console = row.console;
    console.replace(console.find("@ROOT@"), 6, nuvtest::root());
    EXPECT_TRUE(contains(run.console, console)) << run.console;
    EXPECT_TRUE(contains(run.log, row.logged)) << run.log;
    for (const char* guidance : {"security mode", "app account"}) {
        EXPECT_FALSE(contains(run.console, guidance)) << run.console;
    }
    EXPECT_FALSE(contains(run.console, "Staging in progress...")) << run.console;
    EXPECT_TRUE(calledOperations().empty()) << "no update manager ran";
    EXPECT_FALSE(host.dvdInserted());
}

INSTANTIATE_TEST_SUITE_P(StageRun, UnwritableState, ::testing::ValuesIn(kUnwritableRows),
                         [](const ::testing::TestParamInfo<UnwritableRow>& info) {
                             return std::string(info.param.name);
                         });

// The staging directory moved before a stage and again after it: the stage empties the
// directory the first move made, which stays the program's, so the second move takes
// the staged packages along and deletes it.
TEST(StageRoad, AMovedStagingDirectoryIsStagedIntoAndDeletedByTheNextMove)
{
    if (!StageHost::canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    StageHost host;
    host.useBaseline("b1");
    const std::string first = nuvtest::path("/vmfs/volumes/datastore1/s1");
    const std::string second = nuvtest::path("/vmfs/volumes/datastore1/s2");
    nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1"));
    nuvtest::E2eHost::Run run = host.run({"-set", "stagingdirectory=/vmfs/volumes/datastore1/s1"});
    ASSERT_EQ(run.exitCode, 0) << run.console;
    ASSERT_TRUE(fs::is_regular_file(first + "/.nuvstaging")) << run.console;

    run = host.stage();
    ASSERT_EQ(run.exitCode, 0) << run.console;
    EXPECT_TRUE(contains(run.console, "Staged 3 components to [/vmfs/volumes/datastore1/s1]")) << run.console;
    EXPECT_TRUE(fs::is_regular_file(first + "/.nuvstaging")) << "the stage kept the marker";

    run = host.run({"-set", "stagingdirectory=/vmfs/volumes/datastore1/s2"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    std::string missing;
    EXPECT_TRUE(inOrder(run.console,
                        {"Staged components moved to /vmfs/volumes/datastore1/s2",
                         "Set StagingDirectory: /vmfs/volumes/datastore1/s2",
                         "Previous staging directory /vmfs/volumes/datastore1/s1 deleted"},
                        missing))
        << "missing [" << missing << "] in\n"
        << run.console;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second + "/alpha-1.0-1.noarch.rpm"));
    EXPECT_TRUE(fs::exists(second + "/x64/xup_bin_x64"));
    EXPECT_TRUE(fs::is_regular_file(second + "/.nuvstaging"));
    EXPECT_EQ(host.page(stagehost::kStatusPage)["StagingDirectory"].asString(), "/vmfs/volumes/datastore1/s2");
}

// A move while "Staged" carries over only what a stage of the program put in its own
// directory: the old path comes from the controller page, and neither the program's vault
// nor a virtual machine's directory named there is copied anywhere.
struct MoveRow
{
    const char* old;
    std::vector<std::string> files; // made there
};

void PrintTo(const MoveRow& row, std::ostream* out)
{
    *out << row.old;
}

class StagedMove : public ::testing::TestWithParam<MoveRow>
{
};

TEST_P(StagedMove, CopiesNothingOutOfADirectoryThatIsNotTheProgramsStaging)
{
    const MoveRow& row = GetParam();
    const std::string old = nuvtest::path(row.old);
    const std::string next = nuvtest::path("/vmfs/volumes/datastore1/newstage");
    StageHost host;
    for (const std::string& file : row.files) {
        nuvtest::writeFile(old + "/" + file, kVaultSecret, 0600);
    }
    host.patchStatus(std::string(R"({"StagingDirectory":")") + row.old + "\"}");
    host.patchSettings(R"({"RequestStatus":"Staged"})");
    nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1"));

    const nuvtest::E2eHost::Run run = host.run({"-set", "stagingdirectory=/vmfs/volumes/datastore1/newstage"});
    EXPECT_TRUE(contains(run.console, "Failed to set StagingDirectory: Copy operation Failed")) << run.console;
    EXPECT_FALSE(contains(run.console, "Staged components moved to")) << run.console;
    EXPECT_EQ(nuvtest::occurrences(run.log, std::string("The staged components are not moved from ") + row.old), 1u)
        << run.log;
    if (fs::exists(next)) {
        EXPECT_EQ(nuvtest::entriesOf(next), std::vector<std::string>{".nuvstaging"}) << "only what the move made";
    }
    EXPECT_EQ(host.page(stagehost::kStatusPage)["StagingDirectory"].asString(), row.old);
    for (const std::string& file : row.files) {
        EXPECT_EQ(nuvtest::readFile(old + "/" + file), kVaultSecret) << file << " stays where it was";
    }
}

INSTANTIATE_TEST_SUITE_P(StageRoad, StagedMove,
                         ::testing::Values(MoveRow{"/opt/nuv/vital", {"secret.key"}},
                                           MoveRow{"/vmfs/volumes/datastore1/vm1", {"vm1.vmx", "vm1-flat.vmdk"}}));

// A typed move may take a directory holding only hidden files (a home directory): it
// stays the administrator's, so the next stage refuses to empty it instead of taking
// ".ssh" with it.
TEST(StageRoad, ADirectoryOfHiddenFilesTakenByAMoveIsNeverEmptiedByAStage)
{
    StageHost host;
    host.useBaseline("b1");
    const std::string home = nuvtest::path("/vmfs/volumes/datastore1/home");
    nuvtest::writeFile(home + "/.ssh/authorized_keys", "ssh-ed25519 AAAA admin", 0600);

    nuvtest::E2eHost::Run run = host.run({"-set", "stagingdirectory=/vmfs/volumes/datastore1/home"});
    ASSERT_TRUE(contains(run.console, "Set StagingDirectory: /vmfs/volumes/datastore1/home")) << run.console;
    EXPECT_FALSE(fs::exists(home + "/.nuvstaging")) << "not made the program's";

    run = host.stage();
    EXPECT_EQ(run.exitCode, 1) << run.console;
    std::string missing;
    EXPECT_TRUE(inOrder(run.console,
                        {"Failed to clear staging directory", "Could not clear the staging directory. Staging failed"},
                        missing))
        << "missing [" << missing << "] in\n"
        << run.console;
    EXPECT_EQ(host.page(stagehost::kSettingsPage)["MessageID"].asString(), "ClearStagingFailed");
    EXPECT_EQ(nuvtest::readFile(home + "/.ssh/authorized_keys"), "ssh-ed25519 AAAA admin");
}
