#pragma once

#include "controllerhost.h"
#include "crvxadapter.h"
#include "crvxinterface.h"
#include "simhost.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// Fixtures of the configure command: the signing keys, the appliance's tasks, its floppy
// image and the scripts the BLOB store holds.
namespace configuretest {

// The program's task-settings page and the appliance's, as the simulator keeps them.
constexpr char kTaskPage[] = "/redfish/v1/systems/1/zqnuv/tasksettings";
constexpr char kApplianceTaskPage[] = "/redfish/v1/systems/1/zqserversettings/tasksettings";
constexpr char kFloppy[] = "/redfish/v1/Managers/1/VirtualMedia/Floppy1";

enum class Signer {
    Trusted,  // the test key the build trusts (keys/trusted-test-signer.sec.asc)
    Stranger, // a key made at test time, which the build does not trust
};

// The armoured public key of the signer.
const std::string& publicKey(Signer signer);
// A detached signature of the content by the signer (or the content signed, not detached).
std::string sign(const std::string& content, Signer signer, bool detached = true);
// Whether this build trusts the test key (a packager's build trusts its own keys only).
bool buildTrustsTestKey();
// Why a case that needs the test key is skipped where it is not trusted.
constexpr char kUntrustedBuild[] =
    "this build trusts other signing keys than the test key (./test.sh configures with -DNUV_TRUST_TEST_SIGNER=ON)";

// One "TaskSettings" item.
struct Task
{
    std::string type = "BIOS";
    int order = 1;
    std::string programName = "ombrix/tmp/biosActuatorZIP";
    std::string state = "Pending";
    std::string sourceUri;
    bool hasOrder = true;
};
std::string taskJson(const Task& task);
std::string taskListJson(const std::vector<Task>& tasks);

// A script that records its run in the file (below the root) and exits with the code.
std::string recordingScript(const std::string& marker, int exitCode);

// The configure executor on the controller objects of a case, with the request flags a
// command line gives it; runScript can be reached by a case.
class ConfigureTest : public controllerhost::ControllerTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller over the virtual NIC (the staging run) or the host channel, whose
    // BLOB store the configuration run reads; false where channel devices are missing.
    void startOverVnic();
    bool startOverChannel();

    // Seeds the program's tasksettings page, or with the flag the appliance's.
    void seedTasks(const std::vector<Task>& tasks, bool appliance = false);
    // The page's "TaskSettings" as the controller holds it now.
    Json::Value tasksOn(bool appliance);
    // "TaskState" and "MessageID" of the item, "state/id".
    std::string outcome(int position, bool appliance = false);

    // Runs "CONFIGURE" with these parameters ("name" or "name=value") on new controller
    // objects, as a command's process does; printed is what it printed.
    int configure(const std::vector<std::string>& parameters, std::string& printed, bool offline = true);

    // The BLOB store's "tmp" holds the content as this many chunks named after the key
    // (the first without a number when unnumbered is set), cut in the text order of the
    // chunks' names.
    void putChunks(const std::string& key, const std::string& content, int chunks, bool unnumbered = false);
    // The signature folder as a staging run leaves it: the signer's key and the
    // signature of the script by it.
    void placeSignature(const std::string& scriptName, const std::string& content, Signer signer);

    // A floppy image (ISO 9660, made with xorriso) in the simulator's state directory;
    // answers an address that names it.
    std::string makeFloppy(const std::string& name, const std::map<std::string, std::string>& files);
    // The floppy device, whose inserted images the host sees as a USB disk at "media/floppy".
    void addFloppyDevice();
    bool floppyInserted();
    static std::string signatureFolder() { return nuvtest::path("/opt/nuv/signature_files"); }
    static std::string configureDirectory() { return nuvtest::path("/opt/nuv/tmp/stagingdirectory/configure"); }

private:
    void buildObjects();
    void seedPages();

    nuvtest::sim::ScopedSimPath m_path;
    std::unique_ptr<CRVXAdapter> m_adapter;
    std::unique_ptr<CRVXInterface> m_rvx;
};

} // namespace configuretest
