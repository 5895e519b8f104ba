// "CONFIGURE" run by the installed program the way an administrator runs it, over the
// host channel: refused online and for a wrong option, then in the offline environment
// the appliance's floppy staged and a signed BIOS script fetched, checked and run.
#include "configuretest.h"

#include "childprocess.h"
#include "e2ehost.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

using configuretest::kApplianceTaskPage;
using configuretest::kFloppy;
using configuretest::kTaskPage;
using configuretest::Signer;
using configuretest::Task;

namespace {

std::string golden(const char* name)
{
    return std::string("tests/service/configuration/golden/") + name;
}

// Looks only at the first task of the page. A task that has no message yet gives its state and a
// bare slash, such as "Pending/".
std::string taskOutcome(nuvtest::OmbrixSim& sim, const char* page)
{
    const Json::Value r =
        nuvtest::parseJson(sim.resource(page))["body"]["TaskSettings"][0]["Properties"]["TaskResults"];
    return r["TaskState"].asString() + "/" + r["MessageID"].asString();
}

} // namespace

// The steps build on each other: the refusals come first, then staging puts the signature where
// the configuration run looks for it, and the last run depends on the state the run before it
// wrote.
TEST(ConfigureCommand, StagesTheFloppyAndRunsASignedScriptOnlyOffline)
{
    if (!nuvtest::E2eHost::canServeChannel()) {
        GTEST_SKIP() << "the simulator cannot serve the host channel's device files here";
    }
    if (!configuretest::buildTrustsTestKey()) {
        GTEST_SKIP() << configuretest::kUntrustedBuild;
    }
    nuvtest::E2eHost::Options options;
    options.controller = nuvtest::E2eHost::Controller::Channel;
    // The Redfish session and the health log hold a channel each while the BLOB store is read.
    options.sim.devices = 3;
    const nuvtest::E2eHost host(options);
    nuvtest::OmbrixSim& sim = host.sim();
    nuvtest::E2eHost::RunOptions offline;
    // This variable is what makes the program see the offline environment. The first run below has
    // the same options as the later successful one and is refused without it.
    offline.environment = {{"QUENTAR", "1"}};

    nuvtest::E2eHost::Run run = host.run({"-configure", "options=bios"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(nuvtest::matchesGolden(golden("online.txt"), run.console));
    // STORAGE is a task type but not an option word; the option for such tasks is "localstorage".
    run = host.run({"-configure", "options=STORAGE"}, offline);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(nuvtest::matchesGolden(golden("invalid.txt"), run.console));

    // The appliance's task, its floppy of keys and signatures, and the script's chunks.
    const std::string marker = nuvtest::root() + "/configured.txt";
    const std::string script = configuretest::recordingScript(marker, 0);
    const std::string image = nuvtest::root() + "/floppy";
    // Signed as one text, although the store receives the script in two halves.
    nuvtest::writeFile(image + "/biosActuatorZIP.sig", configuretest::sign(script, Signer::Trusted));
    nuvtest::writeFile(image + "/signer.pub", configuretest::publicKey(Signer::Trusted));
    // The image carries Rock Ridge and Joliet names, so that long names in mixed case such as
    // biosActuatorZIP.sig survive. It is named .img because staging refuses an address that ends
    // in .iso.
    nuvtest::ChildProcess xorriso;
    xorriso.arguments = {"/usr/bin/xorriso",           "-as", "mkisofs", "-quiet", "-R", "-J", "-o",
                         sim.stateDir() + "/keys.img", image};
    ASSERT_EQ(nuvtest::runChild(xorriso).exitCode, 0);
    sim.control(R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy","USBStick"]})");
    sim.control(R"({"cmd":"virtual-media-present","usbMountPoint":"media/floppy"})");
    const std::string tasks = configuretest::taskListJson(
        {Task{"BIOS", 1, "appliance/tmp/biosActuatorZIP", "Pending", "https://127.0.0.1/floppies/keys.img"}});
    sim.seed(kTaskPage, R"({"Id":"tasksettings","TaskSettings":)" + tasks + "}");
    sim.seed(kApplianceTaskPage, R"({"Id":"tasksettings","TaskSettings":)" + tasks + "}");
    // The division rounds down, and the second substr takes everything from there to the end, so a
    // script of odd length loses no byte.
    const size_t half = script.size() / 2;
    sim.control(R"({"cmd":"blob-put","namespace":"tmp","key":"biosActuatorZIP1","text":)" +
                nuvtest::jsonQuote(script.substr(0, half)) + "}");
    sim.control(R"({"cmd":"blob-put","namespace":"tmp","key":"biosActuatorZIP2","text":)" +
                nuvtest::jsonQuote(script.substr(half)) + "}");

    run = host.run({"-configure", "stage"}, offline);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden(golden("stage.txt"), run.console));
    // The floppy must be out of the drive again as soon as staging ends, with the signatures
    // already copied to the host.
    EXPECT_FALSE(nuvtest::parseJson(sim.resource(kFloppy))["body"]["Inserted"].asBool());
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/signature_files/biosActuatorZIP.sig")));

    run = host.run({"-configure", "options=bios"}, offline);
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_TRUE(nuvtest::matchesGolden(golden("bios.txt"), run.console));
    // The exact content shows that the script ran once and that the two refused runs and the
    // staging did not start it.
    EXPECT_EQ(nuvtest::readFile(marker), "ran\n");
    EXPECT_EQ(taskOutcome(sim, kTaskPage), "Activated/Success");
    EXPECT_EQ(taskOutcome(sim, kApplianceTaskPage), "Activated/Success");

    // Done once: the task is no longer pending.
    run = host.run({"-configure", "options=bios"}, offline);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(nuvtest::matchesGolden(golden("done.txt"), run.console));
    // Still one line: a run that finds nothing pending succeeds without starting the script again.
    EXPECT_EQ(nuvtest::readFile(marker), "ran\n");
}
