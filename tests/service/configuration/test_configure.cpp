// "CONFIGURE" on the real controller objects against the simulated controller: the
// staging run through its virtual media and the floppy it presents to the host as a USB
// disk, the configuration run with scripts in its BLOB store (over the host channel),
// signed and checked with Debian's gpg and run by Debian's python.
#include "cconfigurecommandexecutor.h"
#include "configuretest.h"

#include "jsontext.h"
#include "nuvtest.h"

#include <QElapsedTimer>

#include <filesystem>
#include <sys/stat.h>

using configuretest::ConfigureTest;
using configuretest::kApplianceTaskPage;
using configuretest::kFloppy;
using configuretest::kTaskPage;
using configuretest::Signer;
using configuretest::Task;

namespace {

namespace fs = std::filesystem;

// Logged when the image address is refused (the FTP and ISO rows below) and when all mount
// attempts are used up. A task list without an address logs a line of its own instead.
const char kNotStaged[] = "Staging for configuration operation failed. The discovered floppy path is incorrect";

// Names of the direct entries of a directory, hidden files and subdirectories included. They are
// sorted because a directory iterator gives no fixed order and the cases compare whole lists. A
// missing directory gives an empty list, not an error.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the staging half: the controller is reached over the virtual NIC and has one floppy device.
// The cases judge a run by the PATCH requests to that device, by the log and by the files left in
// the signature folder.
class Staging : public ConfigureTest
{
protected:
    void SetUp() override
    {
        ConfigureTest::SetUp();
        startOverVnic();
        addFloppyDevice();
    }
    // The insertions and ejections of the floppy since the last call: "I" and "E" in order.
    std::string mediaChanges()
    {
        // Reading newRequests() uses the entries up, so whatever a case sent before the run must
        // be drained first or it is counted here. A PATCH whose Image is null is an ejection and
        // one with an address is an insertion: ejecting an old image, inserting the new one and
        // ejecting it again reads "EIE".
        std::string changes;
        for (const Json::Value& entry : newRequests()) {
            if (entry["method"].asString() == "PATCH" && entry["path"].asString() == kFloppy) {
                changes += nuvtest::parseJson(entry["body"].asString())["Image"].isNull() ? "E" : "I";
            }
        }
        return changes;
    }
};

// Runs the configuration half over the host channel. A case seeds the tasks, puts a signed script
// in the store, runs the command, and then reads the task's final state and the number of times
// the script ran.
class Configuration : public ConfigureTest
{
protected:
    void SetUp() override
    {
        ConfigureTest::SetUp();
        // Without the test key among the build's trusted fingerprints no script of these cases
        // could pass the signature check, so the case is skipped instead of failing. GTEST_SKIP
        // returns from SetUp, and the test body is then not run.
        if (!configuretest::buildTrustsTestKey()) {
            GTEST_SKIP() << configuretest::kUntrustedBuild;
        }
        if (!startOverChannel()) {
            GTEST_SKIP() << "no channel devices on this machine";
        }
    }
    // The file in which a recording script leaves its trace. It lies under the test root, outside
    // the configure directory, so it tells of a run whatever the command does with its own files.
    std::string marker() const { return nuvtest::root() + "/ran.txt"; }
    // Each run adds one "ran" to the marker, so the count tells a script run twice from one run
    // once. No marker file means that no script ran, and counts as 0.
    int runs() const
    {
        return nuvtest::exists(marker()) ? int(nuvtest::occurrences(nuvtest::readFile(marker()), "ran")) : 0;
    }
    // The type's script in three chunks, signed by the signer.
    std::string provide(const std::string& type, int exitCode, Signer signer = Signer::Trusted, int chunks = 3)
    {
        // The comparison is case-sensitive: only "STORAGE" selects the storage script, and every
        // other type gets the BIOS one.
        const std::string name = type == "STORAGE" ? "localStorageActuatorZIP" : "biosActuatorZIP";
        const std::string script = configuretest::recordingScript(marker(), exitCode);
        putChunks(name, script, chunks);
        // The signature is made over the whole script, not over its chunks. The command can verify
        // it only after it has joined the chunks back to exactly this text.
        placeSignature(name, script, signer);
        return script;
    }
    // The task states in the bodies written to the page since the last call.
    std::vector<std::string> written(const std::string& page)
    {
        // One string for each PATCH of the page, in the order sent. This uses up the request log
        // just as mediaChanges() does, so one call covers everything since the last reading.
        std::vector<std::string> states;
        for (const Json::Value& entry : newRequests()) {
            if (entry["method"].asString() == "PATCH" && entry["path"].asString() == page) {
                const Json::Value tasks = nuvtest::parseJson(entry["body"].asString())["TaskSettings"];
                std::string all;
                for (const Json::Value& task : tasks) {
                    const Json::Value& r = task["Properties"]["TaskResults"];
                    // Tasks are parted by commas, each as state/message: one that succeeded and
                    // one still waiting read "Activated/Success,Pending/".
                    all += (all.empty() ? "" : ",") + r["TaskState"].asString() + "/" + r["MessageID"].asString();
                }
                states.push_back(all);
            }
        }
        return states;
    }
};

} // namespace

// Every row runs "stage" against its own mix of mounted USB key, inserted image and image address.
// A USB key that carries signatures is used without touching the virtual media; otherwise the
// image is inserted, copied and ejected.
TEST_F(Staging, TheSignaturesComeFromAUsbKeyOrTheAppliancesFloppy)
{
    const std::string good = makeFloppy("keys.img", {{"biosActuatorZIP.sig", "sig"}, {"signer.pub", "key"}});
    // The same contents under a name in capitals, so that the address in capitals has a file of
    // its own to find. Scheme and host of a URL ignore case, but its path need not.
    makeFloppy("KEYS.IMG", {{"biosActuatorZIP.sig", "sig"}, {"signer.pub", "key"}});
    const std::string capitals = "HTTPS://127.0.0.1:8443/FLOPPIES/KEYS.IMG";
    const std::string key = nuvtest::path("/vmfs/volumes/usb-key");
    const std::string other = nuvtest::path("/vmfs/volumes/usb-other");
    struct Row
    {
        const char* name;
        const char* usbKey; // "signatures", "other files" or none
        bool insertedBefore;
        std::string sourceUri;
        int result;
        // Expected insertions and ejections: "" when the virtual media is left alone, "IE" for a
        // mount and its dismount, "EIE" when an older image has to go first.
        const char* mediaChanges;
        // The complete, sorted content of the signature folder afterwards. It is compared only in
        // rows whose result is 0.
        std::vector<std::string> copied;
        const char* logLine;
    } rows[] = {
        {"a USB key with the signatures",
         "signatures",
         false,
         good,
         0,
         "",
         {"biosActuatorZIP.sig", "key.pub"},
         "Floppy location = "},
        {"the floppy",
         nullptr,
         false,
         good,
         0,
         "IE",
         {"biosActuatorZIP.sig", "signer.pub"},
         "Floppy dismounted successfully"},
        {"another USB key, an old floppy inserted",
         "other files",
         true,
         good,
         0,
         "EIE",
         {"biosActuatorZIP.sig", "signer.pub"},
         "NUV will dismount the existing image."},
        {"another USB key, no floppy",
         "other files",
         false,
         good,
         0,
         "IE",
         {"biosActuatorZIP.sig", "signer.pub"},
         "Ombrix Virtual Media USB/Floppy is not mounted, dismount not required."},
        {"an address in capitals",
         nullptr,
         false,
         capitals,
         0,
         "IE",
         {"biosActuatorZIP.sig", "signer.pub"},
         "Successfully mounted the floppy drive."},
        {"an FTP address", nullptr, false, "ftp://127.0.0.1/keys.img", 1, "", {}, kNotStaged},
        {"an ISO image", nullptr, false, "https://127.0.0.1/keys.iso", 1, "", {}, kNotStaged},
        {"no address", nullptr, false, "", 1, "", {}, "Floppy URI not found in TaskSettings."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(signatureFolder());
        // A file from an earlier run that no row lists as copied. Because the whole folder is
        // compared, a run that only added its files to the folder would fail.
        nuvtest::writeFile(signatureFolder() + "/earlier.pub", "an earlier run's");
        std::string lines;
        if (row.usbKey != nullptr) {
            const bool signatures = std::string(row.usbKey) == "signatures";
            const std::string dir = signatures ? key : other;
            // Only the .sig file makes the difference between the two keys. The other one also
            // gets key.pub below, so a public key alone must not make the command choose a USB key
            // over the floppy.
            nuvtest::writeFile(dir + (signatures ? "/biosActuatorZIP.sig" : "/notes.txt"), "x");
            nuvtest::writeFile(dir + "/key.pub", "k");
            // The hidden file and the one in the subdirectory are in no row's copied list: a USB
            // key gives only its visible top-level files.
            nuvtest::writeFile(dir + "/.hidden", "h");
            nuvtest::writeFile(dir + "/sub/deeper.pub", "d");
            // A line as "mount" prints it. The command finds the USB key through this listing, so
            // the directory in it has to be the one just filled.
            lines = "/dev/disks/usb-key on " + dir + " type vfat (rw)\n";
        }
        // Set in every row, also to an empty text, so that no row sees the USB key of the row
        // before it.
        nuvtest::sim::setState("mount", "lines", lines);
        if (row.insertedBefore) {
            // Puts an older image in the drive, which accounts for the first "E" of the expected
            // "EIE".
            sim().patch(kFloppy, R"({"Image":"https://127.0.0.1/old.img","Inserted":true})");
        }
        // The first address of the list wins, whatever its type or state.
        seedTasks({Task{"STORAGE", 1, "ombrix/tmp/x", "Activated", ""},
                   Task{"BIOS", 2, "ombrix/tmp/biosActuatorZIP", "Failed", row.sourceUri},
                   Task{"STORAGE", 3, "ombrix/tmp/localStorageActuatorZIP", "Pending",
                        row.sourceUri.empty() ? "" : good + ".other"}});
        // Drops the requests made by the set-up, above all the insertion of the old image, which
        // would otherwise be counted as an "I" of the run.
        newRequests();
        // The log is emptied as well, so that the row's expected line has to come from this run
        // and not from an earlier row.
        m_syslog.clear();
        std::string printed;
        EXPECT_EQ(configure({"stage", "options=BIOS"}, printed), row.result) << logText();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(mediaChanges(), row.mediaChanges);
        // Holds for the failing rows too: whatever the result, no image stays in the drive.
        EXPECT_FALSE(floppyInserted());
        EXPECT_TRUE(logged(row.logLine)) << logText();
        if (row.result == 0) {
            EXPECT_EQ(filesIn(signatureFolder()), row.copied) << "the floppy's top-level files replace the old";
            // The list is sorted, so its first entry is biosActuatorZIP.sig in every row that
            // succeeds.
            const std::string copied = signatureFolder() + "/" + row.copied.front();
            EXPECT_NE(fs::status(copied).permissions() & fs::perms::owner_exec, fs::perms::none)
                << "copies get owner-execute";
        }
        // The simulated mount list must again be exactly what the row set: the USB key's line is
        // kept and none is left over from the floppy.
        EXPECT_EQ(nuvtest::readFile(nuvtest::path("/sim/state/mount/lines")), lines) << "the floppy's line is gone";
        // Tasks count from 0, so this is the second one, seeded as "Failed" with no message. It
        // supplied the image address and still keeps its state.
        EXPECT_EQ(outcome(1), "Failed/") << "staging writes no task";
        // Both directories go, whichever the row used, so that the next row starts without files
        // of an earlier key.
        fs::remove_all(key);
        fs::remove_all(other);
    }
}

// Two stagings follow each other with no clean-up between them. The exact list at the end would
// show any key or signature that the first image left behind.
TEST_F(Staging, ASecondImageLeavesOnlyItsOwnFiles)
{
    const std::string first = makeFloppy("first.img", {{"biosActuatorZIP.sig", "1"}, {"one.pub", "1"}});
    const std::string second = makeFloppy("second.img", {{"localStorageActuatorZIP.sig", "2"}, {"two.pub", "2"}});
    for (const std::string& image : {first, second}) {
        seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", image}});
        std::string printed;
        ASSERT_EQ(configure({"stage"}, printed), 0) << logText();
    }
    EXPECT_EQ(filesIn(signatureFolder()), (std::vector<std::string>{"localStorageActuatorZIP.sig", "two.pub"}));
    EXPECT_EQ(nuvtest::readFile(signatureFolder() + "/two.pub"), "2");
}

TEST_F(Staging, ABusyVirtualMediaIsTriedThreeTimesAMinuteApart)
{
    const std::string image = makeFloppy("keys.img", {{"biosActuatorZIP.sig", "sig"}});
    seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", image}});
    // With no connection allowed, every insertion is answered as busy, so the command has to go
    // through all of its attempts.
    control(R"({"cmd":"virtual-media-limit","connections":0})");
    // Measures real time. Two pauses of 60 s are 120000 ms of program time, and 120000 / 50 gives
    // at least 2400 ms here. There is no upper bound, as a slow machine may take longer.
    QElapsedTimer timer;
    timer.start();
    std::string printed;
    EXPECT_EQ(configure({"stage"}, printed), 1);
    // Two pauses of 60 s of program time, at this case's time scale of 50.
    EXPECT_GE(timer.elapsed(), 2 * 60000 / 50);
    EXPECT_EQ(loggedCount("mount attempt"), 3);
    EXPECT_EQ(loggedCount("Ombrix Virtual Media is busy."), 3);
    // The message names the attempt about to come, so the first pause already speaks of retry 2
    // and the last one of retry 3.
    EXPECT_TRUE(logged("Mount attempt failed sleeping for 60 seconds before retry 2 out of total 3 retries."));
    EXPECT_TRUE(logged("Mount attempt failed sleeping for 60 seconds before retry 3 out of total 3 retries."));
    // Three attempts have only two pauses between them: after the last failure the command gives
    // up at once instead of waiting another minute.
    EXPECT_EQ(loggedCount("sleeping for"), 2);
    EXPECT_FALSE(logged("Successfully mounted the floppy drive."));
    EXPECT_TRUE(logged(kNotStaged));
}

// The full path of a successful run: fetch the chunks, join them, check the signature, run the
// script and write the states to both pages.
TEST_F(Configuration, ASignedScriptRunsAndItsTaskEndsActivated)
{
    // The same task is seeded on both pages: first on the command's own page, then, with true, on
    // the appliance's page.
    seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", ""}});
    seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", ""}}, true);
    // Three chunks go into the store, so the chunk 4 planted on disk below belongs to no listing.
    // Joined in, it would change the text and break the signature.
    const std::string script = provide("BIOS", 0);
    // What an earlier run left of this script is never taken for this one.
    nuvtest::writeFile(configureDirectory() + "/biosActuatorZIP4", "stale");
    ::chmod(configureDirectory().c_str(), 0755);
    // Drops the seeding from the request log, so that the writes counted further down are the
    // run's own.
    newRequests();
    std::string printed;
    EXPECT_EQ(configure({"options=bios"}, printed), 0) << logText();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(outcome(0), "Activated/Success");
    EXPECT_EQ(outcome(0, true), "Activated/Success") << "copied to the appliance's page";
    // The joined script stays in the directory after the run and must equal the signed text byte
    // for byte.
    EXPECT_EQ(nuvtest::readFile(configureDirectory() + "/biosActuatorZIP"), script);
    EXPECT_FALSE(nuvtest::exists(configureDirectory() + "/biosActuatorZIP4"));
    // The directory was opened to 0755 before the run. Finding 0700 shows that the command also
    // narrows a directory that already exists.
    EXPECT_EQ(fs::status(configureDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const std::string& name : filesIn(configureDirectory())) {
        // rfind with position 0 looks only at the start of the name, so npos means that the name
        // does not begin with ".gnupg".
        EXPECT_EQ(name.rfind(".gnupg", 0), std::string::npos) << "the check's keyring is removed";
    }
    EXPECT_TRUE(logged("Verification of the file biosActuatorZIP completed successfully."));
    EXPECT_TRUE(logged("The exitCode for the configure process is 0"));
    const Json::Value log = newRequests();
    int ownWrites = 0;
    std::string states;
    for (const Json::Value& entry : log) {
        if (entry["method"].asString() == "PATCH" &&
            (entry["path"].asString() == kTaskPage || entry["path"].asString() == kApplianceTaskPage)) {
            const bool own = entry["path"].asString() == kTaskPage;
            ownWrites += own ? 1 : 0;
            const Json::Value r =
                nuvtest::parseJson(entry["body"].asString())["TaskSettings"][0]["Properties"]["TaskResults"];
            // Both pages go into one string in the order of their requests. Comparing it checks
            // the order between the pages as well as the states on each.
            states += std::string(own ? "own:" : "appliance:") + r["TaskState"].asString() + " ";
        }
    }
    EXPECT_EQ(states, "own:Running appliance:Running own:Activated appliance:Activated ")
        << "the appliance sees the task start before the script is fetched";
    EXPECT_EQ(ownWrites, 2);
}

// Joined 1, 10, 11, 12, 2, ...: only that join is the script the appliance signed.
TEST_F(Configuration, TwelveChunksJoinInTheirTextOrder)
{
    // Every added line is different, so chunks joined in another order give another text. The
    // signature check and the comparison with the stored file would both notice.
    std::string script = "import sys\n";
    for (int i = 1; i <= 12; ++i) {
        script += "line" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    script += configuretest::recordingScript(marker(), 0);
    seedTasks({Task{"STORAGE", 1, "ombrix/tmp/localStorageActuatorZIP", "Pending", ""}});
    putChunks("localStorageActuatorZIP", script, 12);
    placeSignature("localStorageActuatorZIP", script, Signer::Trusted);
    std::string printed;
    // The option is spelled LocalStorage while the task's type is STORAGE; the command has to
    // match the two, whatever the case of the option.
    EXPECT_EQ(configure({"options=LocalStorage"}, printed), 0) << logText();
    EXPECT_EQ(nuvtest::readFile(configureDirectory() + "/localStorageActuatorZIP"), script);
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(outcome(0), "Activated/Success");
}

// Each row breaks another link between script, signature and key. All must end alike: exit code 1,
// the message ID printed and stored in the task, and no run of the script.
TEST_F(Configuration, AnUnverifiedScriptNeverRuns)
{
    struct Row
    {
        const char* name;
        Signer signer;
        bool tampered;
        bool withKey;
    } rows[] = {
        {"signed by a key only the floppy carries", Signer::Stranger, false, true},
        {"changed after it was signed", Signer::Trusted, true, true},
        {"no public key beside it", Signer::Trusted, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Signatures, keys and chunks of the row before are removed, so that none of them can make
        // this row's script pass or fail.
        fs::remove_all(signatureFolder());
        control(R"({"cmd":"blob-clear"})");
        seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", ""}});
        const std::string script = provide("BIOS", 0, row.signer);
        if (row.tampered) {
            // Puts the same three chunk names again with one more line of Python, while the
            // signature stays the one made over the shorter script.
            putChunks("biosActuatorZIP", script + "import os\n", 3);
        }
        if (!row.withKey) {
            // The signature itself is valid and stays in place; only the key needed to check it is
            // taken away.
            fs::remove(signatureFolder() + "/signer.pub");
        }
        std::string printed;
        EXPECT_EQ(configure({"options=BIOS"}, printed), 1);
        EXPECT_EQ(printed, "SignatureValidationFailed\n");
        EXPECT_EQ(runs(), 0);
        EXPECT_EQ(outcome(0), "Failed/SignatureValidationFailed");
    }
}

// The same code can mean different things for the two types: 16 is a success for STORAGE but an
// unexpected code for BIOS. An unlisted code fails the task instead of passing unnoticed.
TEST_F(Configuration, ExitCodesEndTheTaskByTheirTable)
{
    struct Row
    {
        const char* type;
        int exitCode;
        int result;
        const char* outcome;
    } rows[] = {
        {"BIOS", 3, 1, "Failed/BiosSettingFailApplySettings"},
        {"BIOS", 16, 1, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", 16, 0, "Activated/Success"},
        {"STORAGE", 12, 1, "Failed/IncorrectExitCodeForConfigure"},
        {"STORAGE", 170, 1, "Failed/LssNoLogicalDriveResent"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + std::to_string(row.exitCode));
        control(R"({"cmd":"blob-clear"})");
        // Both tasks of a row name the same script, so that the only difference between them is
        // whether the run got as far as the second.
        const std::string name = std::string(row.type) == "BIOS" ? "biosActuatorZIP" : "localStorageActuatorZIP";
        // A failed task ends the run: the later one keeps its state.
        seedTasks({Task{row.type, 1, "ombrix/tmp/" + name, "Pending", ""},
                   Task{row.type, 2, "ombrix/tmp/" + name, "Pending", ""}});
        provide(row.type, row.exitCode);
        std::string printed;
        // Both types are requested in every row; the seeded tasks alone decide which script runs.
        EXPECT_EQ(configure({"options=bios,localstorage"}, printed), row.result) << logText();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(outcome(0), row.outcome);
        // After a success the second task runs as well and ends like the first. After a failure it
        // must still be "Pending" without a message.
        EXPECT_EQ(outcome(1), row.result == 0 ? row.outcome : "Pending/");
    }
}

TEST_F(Configuration, TheScriptIsNamedByPlainNamesAndReadWhole)
{
    struct Row
    {
        const char* name;
        // In the accepted form, such as ombrix/tmp/biosActuatorZIP, the middle part is the
        // namespace that gets listed and the last part is the script's name. Each row breaks one
        // of these expectations.
        std::string programName;
        const char* printed;
        const char* outcome;
    } rows[] = {
        {"no \"/\"", "biosActuatorZIP", "InvalidConfigureScript\n", "Failed/InvalidConfigureScript"},
        {"two parts: nothing listed", "tmp/biosActuatorZIP", "ScriptReadFromBlobFailed\n",
         "Failed/ScriptReadFromBlobFailed"},
        {"a command in the name", "a/tmp/x;touch nuv-configure-y", "InvalidConfigureScript\n",
         "Failed/InvalidConfigureScript"},
        {"a namespace leaving upwards", "a/../biosActuatorZIP", "InvalidConfigureScript\n",
         "Failed/InvalidConfigureScript"},
        {"a listed chunk the store does not give", "a/other/biosActuatorZIP", "ScriptReadFromBlobFailed\n",
         "Failed/ScriptReadFromBlobFailed"},
    };
    // Two chunks can be read, while three names are listed in "other" below. The read of the third
    // has to fail and with it the whole fetch.
    provide("BIOS", 0, Signer::Trusted, 2);
    // Listed elsewhere, read from "tmp": the second chunk is missing there, while an
    // earlier run left one of its name that would complete the script.
    control(R"({"cmd":"blob-put","namespace":"other","key":"biosActuatorZIP1","text":"x"})");
    control(R"({"cmd":"blob-put","namespace":"other","key":"biosActuatorZIP2","text":"x"})");
    control(R"({"cmd":"blob-put","namespace":"other","key":"biosActuatorZIP3","text":"x"})");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file is empty on purpose: the two real chunks plus nothing are exactly the signed
        // script. If a failed read fell back on this leftover, the signature would match and the
        // script would run. It is written anew for each row.
        nuvtest::writeFile(configureDirectory() + "/biosActuatorZIP3", "");
        seedTasks({Task{"BIOS", 1, row.programName, "Pending", ""}});
        m_syslog.clear();
        std::string printed;
        EXPECT_EQ(configure({"options=BIOS"}, printed), 1);
        EXPECT_EQ(printed, row.printed);
        EXPECT_EQ(outcome(0), row.outcome);
        EXPECT_EQ(runs(), 0);
    }
    // A command hidden in the name would create its file in the directory it runs in. The likely
    // ones are all searched: the configure directory, the test's current directory and the test
    // root.
    for (const std::string& dir : {configureDirectory(), fs::current_path().string(), nuvtest::root()}) {
        EXPECT_FALSE(nuvtest::exists(dir + "/nuv-configure-y")) << dir;
    }
}

TEST_F(Configuration, OnlyPendingTasksOfTheRequestedTypesRunInTheirOrder)
{
    seedTasks({
        Task{"BIOS", 5, "ombrix/tmp/biosActuatorZIP", "Pending", ""},            // replaced by the next of its order
        Task{"bios", 5, "ombrix/tmp/biosActuatorZIP", "Pending", ""},            // runs
        Task{"STORAGE", 1, "ombrix/tmp/localStorageActuatorZIP", "Pending", ""}, // not requested
        Task{"BIOS", 7, "ombrix/tmp/biosActuatorZIP", "Activated", ""},          // done before
        Task{"BIOS", 0, "ombrix/tmp/biosActuatorZIP", "Pending", "", false},     // no order
    });
    // Only the BIOS script is provided. If the STORAGE task were taken up in spite of the options,
    // it would find no script.
    provide("BIOS", 0);
    std::string printed;
    EXPECT_EQ(configure({"options=BIOS"}, printed), 0) << logText();
    EXPECT_EQ(printed, "No configuration requested for BIOS; skipping configuration for BIOS\n");
    EXPECT_EQ(runs(), 1);
    // In the order of the seeded list, not of the task numbers. The first of the two tasks of
    // order 5 keeps "Pending/", since only the later one counts.
    const char* expected[] = {"Pending/", "Activated/Success", "Pending/", "Activated/", "Pending/"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(outcome(i), expected[i]) << i;
    }
}

// With "serversettings" the appliance's page takes the place of the command's own page for reading
// and for writing. A normal run, by contrast, writes its states to both.
TEST_F(Configuration, TheAppliancesPageIsReadAndWrittenAlone)
{
    seedTasks({Task{"STORAGE", 1, "ombrix/tmp/localStorageActuatorZIP", "Pending", ""}}, true);
    seedTasks({Task{"STORAGE", 1, "ombrix/tmp/localStorageActuatorZIP", "Pending", ""}});
    provide("STORAGE", 0);
    // Clears the log of the seeding, so that the check of written() at the end covers the run
    // alone.
    newRequests();
    std::string printed;
    EXPECT_EQ(configure({"options=localstorage", "serversettings"}, printed), 0) << logText();
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(outcome(0, true), "Activated/Success");
    EXPECT_EQ(outcome(0), "Pending/");
    EXPECT_EQ(written(kTaskPage).size(), 0u);
}

// The script is signed correctly but kills itself, so there is no exit code to look up in the
// table. The task must still reach an end state and not stay "Running".
TEST_F(Configuration, AScriptThatDiesEndsItsTaskUnableToRun)
{
    seedTasks({Task{"BIOS", 1, "ombrix/tmp/biosActuatorZIP", "Pending", ""}});
    const std::string script = "import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n";
    putChunks("biosActuatorZIP", script, 1, true);
    placeSignature("biosActuatorZIP", script, Signer::Trusted);
    std::string printed;
    EXPECT_EQ(configure({"options=BIOS"}, printed), 1);
    // Nothing is printed here, unlike for a failed signature check; the reason is found only in
    // the log and in the task.
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(logged("Aggregation of files not needed. Only a single file present"));
    EXPECT_TRUE(logged("Unable to run configure script"));
    EXPECT_EQ(outcome(0), "Failed/UnableToRunScript");
}
