/*
 * Builds a host on which the program's staging can run and be checked. The constructor seeds the
 * simulated controller's pages, and the patch, baseline and environment calls change that starting
 * state before stage() or run() launches the program. Baselines are kept in the object, so the
 * references handed out last as long as it does. Environment and PATH settings are only collected
 * in members and take effect at the next run. Afterwards page() and additional() read the
 * controller's pages back for the case's checks.
 */
#include "stagehost.h"

#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "rpmdatabase.h"
#include "xupstandin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace stagehost {

Json::Value dataFile(const std::string& name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

// The same id and token go to the simulated controller and into the host's token file. Change both
// together, or the two sides no longer hold the same credential.
void addProgramAppAccount(nuvtest::OmbrixSim& sim)
{
    const std::string id = CNuvAppIdentity::appId();
    sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
                R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
}

namespace {

// The merge is shallow: a member already in target is replaced whole, nested objects included, and
// members not named stay as they were.
void merge(Json::Value& target, const Json::Value& members)
{
    for (const std::string& name : members.getMemberNames()) {
        target[name] = members[name];
    }
}

} // namespace

StageHost::StageHost()
{
    for (const char* directory : {"/tmp", "/var/run/rizere", "/media"}) {
        nuvtest::makeDirs(nuvtest::path(directory));
    }
    // sim() reaches the controller through m_host, so the host has to exist before the first page
    // is seeded.
    m_host.reset(new nuvtest::E2eHost());
    nuvtest::OmbrixSim& s = sim();
    addProgramAppAccount(s);

    Json::Value status = dataFile("NUV_Kyr10.json");
    status["Mode"] = "OnDemand";
    s.seed(kStatusPage, nuvtest::compactJson(status));
    Json::Value settings = dataFile("NUVSettings_Kyr10.json");
    merge(settings, nuvtest::parseJson(R"({"RequestStatus":"Pending","StageRetryCount":0,"StageRetryDelay":1,
        "EnableOmbrixQueuedUpdates":true,"SaveLogs":false})"));
    s.seed(kSettingsPage, nuvtest::compactJson(settings));
    s.control(R"({"cmd":"task-queue","entries":[{"Name":"BIOS 2.4.1","Command":"Install","State":"InProgress",)"
              R"("UpdatableBy":["NUV"]}]})");
    // The appliance's page and an inventory, so that no request of the run is answered 404
    // (the last controller error would lead the request's additional messages).
    s.seed("/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings", "{}");
    s.seed(kInventoryPage, "{}");
    s.control(R"({"cmd":"security-service","securityState":"SecureStandard"})");
    s.control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})");
    // The + 1 steps over the leading slash, so the command carries "media/hostcd" and not
    // "/media/hostcd".
    s.control(std::string(R"({"cmd":"virtual-media-present","mountPoint":")") + (kHostMount + 1) + "\"}");
    nuvtest::makeDirs(stagingPath());
}

StageHost::~StageHost()
{
    // The pointer is null unless runUpdateManagerService() was called. This body runs before the
    // members are destroyed, so the service ends while the host still stands.
    if (m_service) {
        m_service->terminate();
        m_service->waitForFinished();
    }
}

void StageHost::runUpdateManagerService()
{
    const std::string program = nuvtest::path("/opt/xup/xup_service_x64");
    nuvtest::makeDirs(nuvtest::path("/opt/xup"));
    nuvtest::xup::linkAs(program);
    m_service.reset(new QProcess);
    m_service->start(QString::fromStdString(program), QStringList());
    ASSERT_TRUE(m_service->waitForStarted());
    ASSERT_TRUE(nuvtest::waitUntil([] { return !nuvtest::xup::calls().empty(); })) << "it runs";
}

void StageHost::patchStatus(const std::string& json)
{
    sim().patch(kStatusPage, json);
}

void StageHost::patchSettings(const std::string& json)
{
    sim().patch(kSettingsPage, json);
}

const nuvtest::Baseline& StageHost::useBaseline(const std::string& name)
{
    return useBaseline(name, nuvtest::Baseline::Options());
}

const nuvtest::Baseline& StageHost::useBaseline(const std::string& name, const nuvtest::Baseline::Options& options,
                                                const Change& change)
{
    nuvtest::Baseline::Options built = options;
    // The image is held back here so that change can still alter the tree. It is made and served
    // further down, and only when the caller's options ask for one; without it the baseline is
    // still trusted and named in the settings.
    built.iso = false;
    m_baselines.emplace_back(new nuvtest::Baseline(name, built));
    // Each baseline has its own allocation, so this reference stays valid when a later call makes
    // the vector grow.
    const nuvtest::Baseline& baseline = *m_baselines.back();
    if (change) {
        change(baseline);
    }
    if (options.iso) {
        baseline.makeIso();
        baseline.serve(sim());
    }
    baseline.trustOn(*m_host);
    patchSettings(R"({"UriBaseline":")" + baseline.address() + "\"}");
    return baseline;
}

void StageHost::layOutOffline(const nuvtest::Baseline& baseline)
{
    const std::string boot = nuvtest::path("/mnt/boot");
    // Cleared first, so that files of an earlier layout do not mix with this one. The "/." at the
    // end of the copy's source takes the contents of the tree, hidden files included, instead of
    // making a "tree" directory below boot.
    fs::remove_all(boot);
    nuvtest::makeDirs(boot);
    // As the tree stands: links, FIFOs and devices stay what they are.
    nuvtest::Baseline::run({"cp", "-a", "--", baseline.dir() + "/tree/.", boot}, "cp -a failed");
}

const nuvtest::Baseline& StageHost::useImage(bool online, nuvtest::Baseline::Options options, const Change& change)
{
    if (online) {
        return useBaseline("b1", options, change);
    }
    // The offline road reads the copied tree, so no image is made. The copy has to follow
    // useBaseline(), which applies the change, or the case's alterations would be lacking at
    // "/mnt/boot".
    options.iso = false;
    const nuvtest::Baseline& baseline = useBaseline("b1", options, change);
    layOutOffline(baseline);
    patchSettings(R"({"OperationMode":"Offline"})");
    setEnvironment("QUENTAR", "1");
    return baseline;
}

// The offline path must stay the one layOutOffline() fills, and the online one the mount point
// that the constructor gives the controller.
std::string StageHost::imageRoot(bool online)
{
    return nuvtest::path(online ? kHostMount : "/mnt/boot");
}

void StageHost::setEnvironment(const std::string& name, const std::string& value)
{
    m_environment.emplace_back(name, value);
}

void StageHost::prependToPath(const std::string& directory)
{
    // The latest directory goes first: "/a" and then "/b" gives "/b:/a".
    m_path = m_path.empty() ? directory : directory + ":" + m_path;
}

nuvtest::E2eHost::Run StageHost::stage()
{
    return run({"-stage"});
}

nuvtest::E2eHost::Run StageHost::run(const std::vector<std::string>& arguments)
{
    nuvtest::E2eHost::RunOptions options;
    options.timeLimitMs = 240000; // a loaded machine
    options.environment = m_environment;
    const char* path = std::getenv("PATH");
    // The search order is the case's directories, the simulated programs, then the inherited PATH.
    // With m_path "/b:/a" and PATH "/usr/bin" it is "/b:/a", the simulator's directory,
    // "/usr/bin". An empty m_path adds no colon, since an empty PATH element would mean the
    // current directory.
    options.environment.emplace_back("PATH", (m_path.empty() ? "" : m_path + ":") + nuvtest::simBinDir() + ":" +
                                                 (path != nullptr ? path : "/usr/bin:/bin"));
    return m_host->run(arguments, options);
}

Json::Value StageHost::page(const std::string& uri)
{
    return nuvtest::parseJson(sim().resource(uri))["body"];
}

// For the entries A with arguments 1 and 2, one with an empty id, and B without arguments, the
// result is "A[1,2]|B". An entry whose "MessageArgs" is an empty array gives "A[]", which keeps it
// apart from one that has no such member.
std::string StageHost::additional()
{
    std::string text;
    const Json::Value settings = page(kSettingsPage);
    for (const Json::Value& entry : settings["AdditionalMessageIDs"]) {
        // A missing "MessageID" reads as a null value, whose asString() is empty, so that entry is
        // skipped as well.
        if (entry["MessageID"].asString().empty()) {
            continue;
        }
        text += (text.empty() ? "" : "|") + entry["MessageID"].asString();
        if (entry.isMember("MessageArgs")) {
            std::string arguments;
            for (const Json::Value& argument : entry["MessageArgs"]) {
                arguments += (arguments.empty() ? "" : ",") + argument.asString();
            }
            text += "[" + arguments + "]";
        }
    }
    return text;
}

std::string StageHost::stagingPath() const
{
    return nuvtest::path(kStaging);
}

bool StageHost::canMount()
{
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

} // namespace stagehost
