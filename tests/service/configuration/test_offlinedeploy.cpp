#include "chighsecurityofflinedeploycommandexecutor.h"
#include "configtest.h"
#include "e2ehost.h"
#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Entry = CHighSecurityOfflineDeployCommandExecutor::InstallSetEntry;

// Paths as the program names them. The tests pass them through nuvtest::path before touching a
// file, and the log is expected to show the mapped form.
const char kKey[] = "/vmfs/volumes/usb-key";
const char kStaging[] = "/var/tmp/nuv/stagingdirectory";
const char kPackages[] = "/mnt/boot/packages";
const char kSwPackages[] = "/mnt/boot/zq/swpackages";

// The wait goes into the JSON as raw text, so the caller picks its type: "7" yields a number,
// "\"12\"" a string, and an empty argument leaves WaitTimeSeconds out altogether. File name and
// parameters are not escaped either, so a quote or backslash in them would break the document.
std::string item(const std::string& fileName, const std::string& parameters = "-s",
                 const std::string& wait = std::string())
{
    return R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":")" + fileName +
           R"(","ExecutionParameters":")" + parameters + "\"" + (wait.empty() ? "" : R"(,"WaitTimeSeconds":)" + wait) +
           "}";
}

// The order of the vector is the order of the Sequence, which the deploy order test relies on. An
// empty vector gives an empty Sequence that is still valid JSON.
std::string installSet(const std::vector<std::string>& items)
{
    std::string sequence;
    for (const std::string& one : items) {
        sequence += (sequence.empty() ? "" : ",") + one;
    }
    return R"({"Sequence":[)" + sequence + "]}";
}

// The log text for a component that is deployed. Since the parameters are part of it up to the
// closing parenthesis, a search for it also proves that they came through unchanged, inner blanks
// included.
std::string deployed(const std::string& fileName, const std::string& parameters = "-s")
{
    return "Deploying component (" + fileName + ") with parameters (" + parameters + ")";
}

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The errors the command logged (start-up without a controller logs its own).
size_t commandErrors(const std::string& log)
{
    size_t count = 0;
    // Each marker is judged by the rest of its own line, so the source file name has to follow
    // "[ERROR]" before the line ends. On a last line without a newline, end is npos and substr
    // simply stops at the end of the log.
    for (size_t at = log.find("[ERROR]"); at != std::string::npos; at = log.find("[ERROR]", at + 1)) {
        const size_t end = log.find('\n', at);
        count += log.substr(at, end - at).find("[chighsecurityofflinedeploycommandexecutor.cpp:") != std::string::npos;
    }
    return count;
}

// A host without a controller, in the offline environment: a USB key the mount
// stand-in lists (holding the install set when one is given), "/var/tmp/nuv" present.
class OfflineDeploy : public ::testing::Test
{
protected:
    // The options come from a static function because they are needed while m_host is being
    // constructed, before the fixture's body has run.
    OfflineDeploy() : m_host(offline()) {}

    static nuvtest::E2eHost::Options offline()
    {
        nuvtest::E2eHost::Options options;
        options.controller = nuvtest::E2eHost::Controller::None;
        return options;
    }

    void SetUp() override
    {
        nuvtest::makeDirs(nuvtest::path("/var/tmp/nuv"));
        plugKey();
    }

    // Both halves are needed for a usable key: the directory that holds the install set, and the
    // mount line that makes the program look there. Setting the state again replaces the line, so
    // calling this repeatedly does no harm.
    static void plugKey()
    {
        nuvtest::makeDirs(nuvtest::path(kKey));
        nuvtest::sim::setState("mount", "lines", "/dev/sdb1 on " + nuvtest::path(kKey) + " type vfat (rw,usb)\n");
    }
    static void writeInstallSet(const std::string& text)
    {
        nuvtest::writeFile(nuvtest::path(kKey) + "/installset.json", text);
    }
    static void boot(const std::string& tree, const std::string& name, const std::string& content = "package")
    {
        nuvtest::writeFile(nuvtest::path(tree) + "/" + name, content);
    }
    // A missing file and an empty one both come back as an empty string. Package files therefore
    // need some content, which boot supplies by default.
    static std::string staged(const std::string& name)
    {
        const std::string file = nuvtest::path(kStaging) + "/" + name;
        return nuvtest::exists(file) ? nuvtest::readFile(file) : std::string();
    }

    // Every run through here must exit with 1 and print nothing, whether components were copied or
    // not, so the callers tell success from failure by the log and the staged files. The checks
    // are EXPECTs, so a wrong exit code still lets the caller examine the run.
    nuvtest::E2eHost::Run deploy(const std::string& word = "offlinehighsecurity") const
    {
        nuvtest::E2eHost::RunOptions options;
        options.environment = {{"QUENTAR", "1"}};
        options.timeLimitMs = 180000;
        const nuvtest::E2eHost::Run run = m_host.run({"-deploy", word}, options);
        EXPECT_EQ(run.exitCode, 1) << run.log;
        EXPECT_EQ(run.console, "") << run.log;
        return run;
    }

    nuvtest::E2eHost m_host;
};

// Key, install set, package and "/var/tmp/nuv" are all in place, so a missing staging directory
// comes from the refusal and not from a lack of input. The run goes without the QUENTAR variable
// that the fixture's deploy sets.
TEST(OfflineDeployRefusal, OutsideTheOfflineEnvironmentNothingIsCopied)
{
    configtest::Host host;
    host.giveAppAccount();
    nuvtest::makeDirs(nuvtest::path("/var/tmp/nuv"));
    nuvtest::writeFile(nuvtest::path(kKey) + "/installset.json", installSet({item("a.bin")}));
    nuvtest::sim::setState("mount", "lines", "/dev/sdb1 on " + nuvtest::path(kKey) + " type vfat (rw,usb)\n");
    nuvtest::writeFile(nuvtest::path(kPackages) + "/a.bin", "package");

    const nuvtest::E2eHost::Run run = host.run({"-deploy", "offlinehighsecurity"});
    EXPECT_EQ(run.exitCode, 1) << run.log;
    EXPECT_EQ(run.console, "") << run.log;
    EXPECT_TRUE(holds(run.log, "This command is not supported; it is supported only in offline mode")) << run.log;
    EXPECT_FALSE(nuvtest::exists(nuvtest::path(kStaging)));
}

TEST_F(OfflineDeploy, FindsTheInstallSetOnAUsbKey)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // The first two rows stop before any file is read; the others reach the parser, and the error
    // must quote the content. In the last row the raw byte 0x1b has to appear in the log as the
    // four characters \x1b, so that a control sequence in the file does not reach the log as such.
    const struct
    {
        const char* name;
        bool keyMounted;
        const char* installSet; // nullptr: none on the key
        const char* expected;
    } cases[] = {
        {"no USB key", false, nullptr, "Unable to detect floppy mount location"},
        {"a key without the install set", true, nullptr,
         "Could not find the installset.json file in all available mount paths"},
        {"invalid JSON", true, "{\"Sequence\":[",
         "No component found in installset.json or error while parsing file; file content: {\"Sequence\":["},
        {"no Sequence", true, "{\"Items\":[]}",
         "No component found in installset.json or error while parsing file; file content: {\"Items\":[]}"},
        {"a control byte", true, "{\"Items\":[]}\x1b[2J",
         "No component found in installset.json or error while parsing file; file content: {\"Items\":[]}\\x1b[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one host, and SetUp has already plugged the key. Clearing the mount list
        // and the install set keeps one case from feeding the next; removing a file that does not
        // exist is no error.
        nuvtest::sim::setState("mount", "lines", "");
        std::filesystem::remove(nuvtest::path(kKey) + "/installset.json");
        if (c.keyMounted) {
            plugKey();
        }
        if (c.installSet != nullptr) {
            writeInstallSet(c.installSet);
        }
        boot(kPackages, "a.bin");
        const nuvtest::E2eHost::Run run = deploy();
        EXPECT_TRUE(holds(run.log, c.expected)) << run.log;
        EXPECT_FALSE(nuvtest::exists(nuvtest::path(kStaging)));
    }
}

// Only the items the runtime agent applies are taken; the rest are skipped in silence.
TEST_F(OfflineDeploy, TakesOnlyTheRuntimeAgentsItems)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // Each refused row departs from an acceptable item in one respect, such as a second updater
    // beside RuntimeAgent or a missing field. The last row shows that the updater and the command
    // are matched without regard to case.
    const struct
    {
        const char* item;
        const char* fileName;
        bool taken;
    } items[] = {
        {R"({"UpdatableBy":["RuntimeAgent","Bmc"],"Command":"ApplyUpdate","Filename":"two.bin","ExecutionParameters":"-s"})",
         "two.bin", false},
        {R"({"UpdatableBy":["Bmc"],"Command":"ApplyUpdate","Filename":"bmc.bin","ExecutionParameters":"-s"})",
         "bmc.bin", false},
        {R"({"UpdatableBy":["RuntimeAgent"],"Filename":"nocommand.bin","ExecutionParameters":"-s"})", "nocommand.bin",
         false},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ResetServer","Filename":"reset.bin","ExecutionParameters":"-s"})",
         "reset.bin", false},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","ExecutionParameters":"-s"})", "", false},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"noparameters.bin"})",
         "noparameters.bin", false},
        // Names that are no plain file name: a path out of the boot media, a wildcard
        // that would copy all of it.
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"../x","ExecutionParameters":"-s"})",
         "../x", false},
        {R"({"UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate","Filename":"*","ExecutionParameters":"-s"})", "*",
         false},
        {R"({"UpdatableBy":["runtimeagent"],"Command":"applyupdate","Filename":"lower.bin","ExecutionParameters":"-s"})",
         "lower.bin", true},
    };
    std::vector<std::string> sequence;
    for (const auto& one : items) {
        sequence.push_back(one.item);
        // The refused items get a real package too, so their absence from staging is due to the
        // filter and not to a missing source.
        if (*one.fileName != '\0' && std::string(one.fileName).find_first_of("/*") == std::string::npos) {
            boot(kPackages, one.fileName);
        }
    }
    // The target of "../x": seen from "/mnt/boot/packages" it is this file, and copied under the
    // same name into the staging directory it would land in "/var/tmp/nuv/x", which is checked
    // below.
    boot("/mnt/boot", "x");
    writeInstallSet(installSet(sequence));

    const nuvtest::E2eHost::Run run = deploy();
    for (const auto& one : items) {
        SCOPED_TRACE(one.item);
        EXPECT_EQ(holds(run.log, "Deploying component (" + std::string(one.fileName) + ")"), one.taken) << run.log;
        if (*one.fileName != '\0' && std::string(one.fileName).find_first_of("/*") == std::string::npos) {
            EXPECT_EQ(!staged(one.fileName).empty(), one.taken);
        }
    }
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/var/tmp/nuv/x")));
    EXPECT_EQ(commandErrors(run.log), 0u) << run.log;
}

// A full run still answers 1: nothing was installed. The parameters keep their empty
// parts, and the one left behind by an earlier run is replaced by the boot media's.
TEST_F(OfflineDeploy, DeploysInFileOrderAndReportsAMissingComponent)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // Two blanks between -s and -q make an empty part when the text is split at single blanks, and
    // it must survive into the log. The package of second.bin is left out on purpose; it accounts
    // for the single command error expected below.
    writeInstallSet(installSet({item("first.bin", "-s  -q"), item("second.bin"), item("third.bin")}));
    boot(kPackages, "first.bin", "new");
    boot(kPackages, "third.bin");
    nuvtest::writeFile(nuvtest::path(kStaging) + "/first.bin", "old");

    const nuvtest::E2eHost::Run run = deploy("OfflineHighSecurity");
    const size_t first = run.log.find(deployed("first.bin", "-s  -q"));
    const size_t third = run.log.find(deployed("third.bin"));
    ASSERT_NE(first, std::string::npos) << run.log;
    ASSERT_NE(third, std::string::npos) << run.log;
    EXPECT_LT(first, third);
    EXPECT_FALSE(holds(run.log, deployed("second.bin")));
    EXPECT_EQ(commandErrors(run.log), 1u) << run.log;
    EXPECT_TRUE(holds(run.log, "Component second.bin do not exist in the staging directory")) << run.log;
    EXPECT_TRUE(holds(run.log, "Component first.bin was copied to " + nuvtest::path(kStaging) + " and not installed"));
    EXPECT_TRUE(holds(run.log, "Floppy mounted at " + nuvtest::path(kKey)));
    EXPECT_EQ(staged("first.bin"), "new");
}

TEST_F(OfflineDeploy, CopiesFromTheBootMedia)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // The content of a.bin names the tree it came from, so the first row proves that packages wins
    // over zq/swpackages. In the last row the package is there, yet the copy must fail because
    // "/var/tmp/nuv" is absent.
    const struct
    {
        const char* name;
        bool packages;
        bool swPackages;
        bool varTmpNuv;
        const char* expectedContent; // empty: the copy fails
    } cases[] = {
        {"both package trees", true, true, true, "packages"},
        {"only zq/swpackages", false, true, true, "swpackages"},
        {"neither tree", false, false, true, ""},
        {"no /var/tmp/nuv", true, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(nuvtest::path("/mnt/boot"));
        // This also removes the staging directory beneath it. Otherwise the a.bin of an earlier
        // case would still be there and hide a failed copy.
        std::filesystem::remove_all(nuvtest::path("/var/tmp/nuv"));
        if (c.varTmpNuv) {
            nuvtest::makeDirs(nuvtest::path("/var/tmp/nuv"));
        }
        if (c.packages) {
            boot(kPackages, "a.bin", "packages");
        }
        if (c.swPackages) {
            boot(kSwPackages, "a.bin", "swpackages");
        }
        writeInstallSet(installSet({item("a.bin")}));

        const nuvtest::E2eHost::Run run = deploy();
        EXPECT_EQ(staged("a.bin"), c.expectedContent);
        EXPECT_EQ(holds(run.log, "Unable to copy folder"), *c.expectedContent == '\0') << run.log;
        EXPECT_EQ(holds(run.log, deployed("a.bin")), *c.expectedContent != '\0') << run.log;
    }
}

// Waits are program time: the host's time scale shortens 5 s to a fraction.
TEST_F(OfflineDeploy, WaitsAfterAComponent)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    // The three waits are the text "5", the text "x" and none. The last two must cause no waiting
    // but still deploy, hence exactly one "Waiting " in the log.
    writeInstallSet(installSet({item("wait.bin", "-s", "\"5\""), item("text.bin", "-s", "\"x\""), item("none.bin")}));
    boot(kPackages, "wait.bin");
    boot(kPackages, "text.bin");
    boot(kPackages, "none.bin");

    // The time covers the whole run, so it can only serve as a lower bound: 5000 ms / 20 = 250 ms.
    // A steady clock keeps changes of the system time out of it.
    const auto start = std::chrono::steady_clock::now();
    const nuvtest::E2eHost::Run run = deploy();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(holds(run.log, "Waiting 5 seconds after component wait.bin")) << run.log;
    EXPECT_EQ(nuvtest::occurrences(run.log, "Waiting "), 1u) << run.log;
    EXPECT_TRUE(holds(run.log, deployed("text.bin"))) << run.log;
    EXPECT_TRUE(holds(run.log, deployed("none.bin"))) << run.log;
    // At least the wait, shortened by the host's scale of 20.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5000 / 20);
}

TEST(OfflineDeployInstallSet, ReadsTheWaitAsTextOrNumber)
{
    nuvtest::writeFile(nuvtest::path("/installset.json"),
                       installSet({item("text.bin", "-s", "\"12\""), item("number.bin", "-s", "7"), item("none.bin"),
                                   item("word.bin", "-s", "\"x\""), item("long.bin", "-s", "3000000")}));
    QList<Entry> entries;
    CHighSecurityOfflineDeployCommandExecutor::parseInstallSet(
        QString::fromStdString(nuvtest::path("/installset.json")), entries);
    // An absent wait and the word "x" both read as 0, and their items stay in the list. The size
    // is asserted first because the loop indexes this array by the number of entries.
    const int expected[] = {12, 7, 0, 0, 3000000};
    ASSERT_EQ(entries.size(), 5);
    for (int i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries.at(i).waitSeconds, expected[i]) << entries.at(i).fileName.toStdString();
    }
}

TEST(OfflineDeployInstallSet, WaitsInMillisecondsWithoutOverflow)
{
    // 3000000 s is 3000000000 ms, already more than a 32-bit int holds, so the multiplication has
    // to be done in 64 bits; the largest int covers the extreme. A negative wait counts as none.
    const struct
    {
        int seconds;
        qint64 milliseconds;
    } cases[] = {{5, 5000}, {0, 0}, {-3, 0}, {3000000, 3000000000LL}, {2147483647, 2147483647000LL}};
    for (const auto& c : cases) {
        Entry entry;
        entry.waitSeconds = c.seconds;
        EXPECT_EQ(CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(entry), c.milliseconds) << c.seconds;
    }
}

} // namespace
