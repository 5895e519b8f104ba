// One "ApplyUpdate" item of this program against the simulated controller's queue and
// repository, the host's esxcli stand-in and the real installer: what the payload, the
// flags, the staging directory and the program's pages hold afterwards.
#include "queuedupdatetest.h"

#include "chintentjson.h"
#include "componentarchive.h"
#include "jsontext.h"
#include "nuvtest.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <ostream>

using queuedupdatetest::QueuedUpdateTest;

namespace {
// Every umask call of this test program, counted (see umask below).
std::atomic<int> gUmaskCalls{0};
} // namespace

// The test program's own umask, which the C library's gives way to for every caller in the
// program: the call goes on to the kernel, and a case can tell whether anything set the mask.
extern "C" mode_t umask(mode_t mask) noexcept
{
    // Goes to the kernel by number, as a call of umask by name would end up here again without
    // end.
    ++gUmaskCalls;
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

// The file name in the component record is the one that counts: cases keep this entry and let
// record 1 name NIC.ZIP, rst.zip or nuv.zip instead.
const char kEntry[] = R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate",)"
                      R"("Filename":"nic.zip","Component":"/redfish/v1/c/1"})";
// Without a "Component" member the item is read with no component record, which is the case of the
// table's first row.
const char kBareEntry[] = R"({"State":"InProgress","UpdatableBy":["RuntimeAgent"],"Command":"ApplyUpdate"})";
// Installer output for offlineBundlePackage. Its "Reboot Required: true" is what turns a completed
// installation into SystemResetRequired and sets the reboot flag.
const char kRebootOutput[] = "Installation Result\n   Message: Host is not changed.\n   Reboot Required: true\n";
// Installer output that reports an error in place of a result; the packages carrying it end with
// answer 96.
const char kFailedOutput[] = "[InstallationError]\n Could not find a trusted signer: self signed certificate\n";

// Declared ahead because Setup and ApplyRow refer to the fixture, while the fixture needs ApplyRow
// as its parameter type.
class ApplyTest;
// A plain function pointer is enough, as the table's lambdas capture nothing and get the fixture
// as their argument.
typedef void (*Setup)(ApplyTest&);

// What an applied item left behind.
struct Outcome
{
    // 0 goes with the state "Complete" and 96 with "Exception" in the table's rows.
    int answer;
    const char* state;
    const char* result;
    // Set by the item itself when it is refused or its download fails. A package that arrives but
    // fails to install leaves it false, see the row for bad.zip.
    bool failureFlag;
    bool rebootFlag;
};

// One row of the table: what the controller holds, a last change before the walk, and what must be
// found afterwards. The text @SIZE@ in the record stands for the real length of the package, which
// is known only once the test has built it.
struct ApplyRow
{
    const char* name;
    std::string record;   // members of the component record; empty: the item names none
    const char* repoFile; // the package in the repository (nullptr: none)
    Setup setup;
    Outcome outcome;
    // Failed requests count too: a package missing from the repository is asked for 3 times, and a
    // refusal before the download leaves 0.
    int downloads;          // requests for the repository's files
    const char* leftStaged; // a file of the staging directory afterwards (nullptr: none checked)
    // A part of a log line that must appear. It tells apart rows that share the same answer and
    // message, such as the two that end in UpdateRepositoryUnavailable.
    const char* line;
};

// GoogleTest finds this by argument type when it prints a parameter; without it a failing row
// would be shown as raw bytes.
void PrintTo(const ApplyRow& row, std::ostream* out)
{
    *out << row.name;
}

// Both texts go into the JSON unescaped. "more" therefore starts with a comma, and a file name
// brings its own JSON escapes: record("nic.zip", kSize + "7") ends in ,"SizeBytes":7} with the
// number unquoted.
std::string record(const std::string& fileName, const std::string& more = "")
{
    return R"({"Filename":")" + fileName + R"(","UpdatableBy":["RuntimeAgent"])" + more + "}";
}

// Serves the table and the single cases alike. Only the TEST_P body may call GetParam(), since a
// TEST_F case has no parameter.
class ApplyTest : public QueuedUpdateTest, public ::testing::WithParamInterface<ApplyRow>
{
public:
    using QueuedUpdateTest::fault;
    // The file as the test has to open it, below the case's root. The pages and the walk get the
    // plain stagingDirectory() instead. An empty name gives the directory itself.
    static std::string staged(const std::string& name) { return nuvtest::path(stagingDirectory() + "/" + name); }

protected:
    void SetUp() override
    {
        QueuedUpdateTest::SetUp();
        // The pages only name this directory. Unless it is made here, downloads would end as in
        // the row NoStagingDirectory, which removes it again.
        nuvtest::makeDirs(staged(""));
    }

    // The item as the walk reads it, applied by a walk of this case; the payload as sent.
    Json::Value apply(const std::unique_ptr<queuedupdatetest::InspectedExecutor>& walk, int& answer)
    {
        // The item is applied directly and not by a whole walk, so the directory has to be filled
        // in by hand.
        walk->m_stagingDirectory = QString::fromStdString(stagingDirectory());
        // Starts as true so that the check below proves applyUpdateItem set it to false, and did
        // not just leave it alone.
        bool selfUpdate = true;
        answer = walk->applyUpdateItem(readItem(), selfUpdate, 60000);
        EXPECT_FALSE(selfUpdate) << "the own package installs in place";
        return nuvtest::parseJson(CHIntentJson::toJson(walk->m_taskPayload).toStdString());
    }

    // Counts requests, not files received. rfind with position 0 matches only at the start of the
    // path, so "/fwrepo/" further inside a path does not count.
    static int downloads(const Json::Value& requests)
    {
        int n = 0;
        for (const Json::Value& request : requests) {
            n += request["path"].asString().rfind("/fwrepo/", 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

// Begins with the comma that record() expects. It has to stand above kRows, because objects of one
// source file are initialised in the order of their definition and the rows read it.
const std::string kSize = R"(,"SizeBytes":)";

// The process's working directory for one scope.
class ScopedWorkingDirectory
{
public:
    // The working directory belongs to the whole process, so it must be put back before another
    // case runs; the destructor does that even when an ASSERT leaves the case early.
    explicit ScopedWorkingDirectory(const std::string& directory) { std::filesystem::current_path(directory); }
    ~ScopedWorkingDirectory() { std::filesystem::current_path(m_before); }

private:
    // Initialised before the constructor's body runs, so it holds the directory from before the
    // change.
    const std::filesystem::path m_before = std::filesystem::current_path();
};

// An outcome reads answer, State, MessageId, failure flag, reboot flag. Together with the download
// count it shows how far an item came: 96 with 0 downloads was turned down before any request, 96
// with 1 download after the file had arrived, as for NIC.ZIP, and 0 with 1 download went through
// the installer.
const ApplyRow kRows[] = {
    {"NoComponentRecord",
     "",
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "component entry is NULL"},
    {"AnotherAgentsComponent",
     R"({"Filename":"nic.zip","UpdatableBy":["Bmc"]})",
     "nic.zip",
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "Component not to be updated by Agent"},
    {"NoStagingDirectory",
     record("nic.zip"),
     "nic.zip",
     [](ApplyTest&) { std::filesystem::remove_all(ApplyTest::staged("")); },
     {96, "Exception", "UpdateRepositoryUnavailable", true, false},
     0,
     nullptr,
     "could not be downloaded as staging directory"},
    {"DownloadFailsAndThePartialFileGoes",
     record("nic.zip"),
     nullptr,
     [](ApplyTest&) { nuvtest::writeFile(ApplyTest::staged("nic.zip"), "a partial download"); },
     {96, "Exception", "UpdateRepositoryUnavailable", true, false},
     3,
     nullptr,
     "Downloading component nic.zip to staging directory failed"},
    // The announced size only tells the installer how large the package is.
    {"SizeOtherThanAnnounced",
     record("nic.zip", kSize + "7"),
     "nic.zip",
     nullptr,
     {0, "Complete", "Success", false, false},
     1,
     nullptr,
     "component size is [7]"},
    {"SizeAnnouncedAsZero",
     record("nic.zip", kSize + "0"),
     "nic.zip",
     nullptr,
     {0, "Complete", "Success", false, false},
     1,
     nullptr,
     "component size is [0]"},
    // The host test is of the exact case; the file stays where it was downloaded.
    {"CapitalZipIsNotForThisHost",
     record("NIC.ZIP"),
     "NIC.ZIP",
     nullptr,
     {96, "Exception", "UpdateInvalidOS", true, false},
     1,
     "NIC.ZIP",
     "The component is not a RIZERE component : NIC.ZIP"},
    {"NoZipAtAll",
     record("nic.exe"),
     "nic.exe",
     nullptr,
     {96, "Exception", "UpdateInvalidOS", true, false},
     1,
     "nic.exe",
     "The component is not a RIZERE component : nic.exe"},
    // Names that are no plain file of the staging directory are refused before any request.
    {"EmptyName",
     record(""),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "is not a plain file name"},
    {"OnlyTheExtension",
     record(".zip"),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "is not a plain file name"},
    {"ParentDirectory",
     record("../nic.zip"),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "is not a plain file name"},
    {"SubDirectory",
     record("fw/nic.zip"),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "is not a plain file name"},
    // The refusal shows a control character as its code, so no name forges a log line.
    {"LineBreak",
     record("nic.zip\\n00:00:00 INFO forged.zip"),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "The component file name [nic.zip\\x0a00:00:00 INFO forged.zip] is not a plain file name"},
    {"ControlCharacters",
     record("nic\\t\\u001b[31m\\u007f\\u0085.zip"),
     nullptr,
     nullptr,
     {96, "Exception", "UpdateBadParameter", true, false},
     0,
     nullptr,
     "The component file name [nic\\x09\\x1b[31m\\x7f\\x85.zip] is not a plain file name"},
    {"Installed",
     record("nic.zip", R"(,"ExecutionParameters":"")"),
     "nic.zip",
     nullptr,
     {0, "Complete", "Success", false, false},
     1,
     nullptr,
     "Component (nic.zip) deployment completed with (Success)"},
    {"InstalledWithItsAnnouncedSize",
     record("nic.zip", kSize + "@SIZE@"),
     "nic.zip",
     nullptr,
     {0, "Complete", "Success", false, false},
     1,
     nullptr,
     "component size is ["},
    {"InstalledAskingForAReset",
     record("rst.zip"),
     "rst.zip",
     nullptr,
     {0, "Complete", "SystemResetRequired", false, true},
     1,
     nullptr,
     "deployment completed with (SystemResetRequired)"},
    // The walk sets the failure flag for an installation that installed nothing.
    {"UntrustedPackageInstallsNothing",
     record("bad.zip"),
     "bad.zip",
     nullptr,
     {96, "Exception", "UpdateInvalidFile", false, false},
     1,
     nullptr,
     "Component (bad.zip) deployment completed with (UpdateInvalidFile)"},
};

} // namespace

// Builds the package, the queue and the record from the row, lets the row change something, then
// applies the item once and compares the payload, both flags, the requests, the log and the files
// left on the host.
TEST_P(ApplyTest, PayloadFlagsAndStagingDirectory)
{
    const ApplyRow& row = GetParam();
    std::string package;
    if (row.repoFile != nullptr) {
        // The file name picks the installer's output: rst.zip asks for a reset, bad.zip fails, and
        // any other name gets an empty list, with which nic.zip installs.
        const std::string file = row.repoFile;
        package = nuvtest::offlineBundlePackage(file, file == "rst.zip" ? std::vector<std::string>{kRebootOutput}
                                                      : file == "bad.zip"
                                                          ? std::vector<std::string>{kFailedOutput, kFailedOutput}
                                                          : std::vector<std::string>{});
        repositoryFile(file, package);
    }
    std::string members = row.record;
    const size_t size = members.find("@SIZE@");
    // The 6 is the length of @SIZE@. A package of 1234 bytes turns the member into
    // "SizeBytes":1234.
    if (size != std::string::npos) {
        members.replace(size, 6, std::to_string(package.size()));
    }
    if (members.empty()) {
        setTaskQueue(std::string("[") + kBareEntry + "]");
    } else {
        setTaskQueue(std::string("[") + kEntry + "]");
        componentRecord(1, members);
    }
    // Runs after the queue and the repository are in place and before the walk exists, so a row
    // can remove the staging directory or leave a partial file in it.
    if (row.setup != nullptr) {
        row.setup(*this);
    }
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    // Drops the requests that the preparation caused; the download count below is then the item's
    // alone.
    newRequests();
    // No row expects -1, so an answer that was not set cannot pass.
    int answer = -1;
    const Json::Value payload = apply(walk, answer);
    EXPECT_EQ(answer, row.outcome.answer) << logText();
    EXPECT_EQ(payload["State"].asString(), row.outcome.state);
    EXPECT_EQ(payload["Result"]["MessageId"].asString(), row.outcome.result);
    EXPECT_EQ(walk->m_cumulativeFailureFlag, row.outcome.failureFlag);
    EXPECT_EQ(walk->m_cumulativeRebootFlag, row.outcome.rebootFlag);
    EXPECT_EQ(downloads(newRequests()), row.downloads);
    EXPECT_TRUE(logged(row.line)) << logText();
    // An early ending leaves the walk's marker; an installation writes its log.
    if (logged("Deploying component (")) {
        EXPECT_FALSE(payload["ResultLog"].asString().empty());
    } else {
        EXPECT_TRUE(payload["ResultLog"].isNull()) << payload["ResultLog"];
    }
    // The row without a staging directory is left out below, as an absent directory would make the
    // check for a leftover file say nothing.
    if (row.leftStaged != nullptr) {
        EXPECT_TRUE(nuvtest::exists(staged(row.leftStaged)));
    } else if (std::string(row.name) != "NoStagingDirectory") {
        EXPECT_FALSE(nuvtest::exists(staged("nic.zip"))) << "downloaded packages do not stay";
    }
    // This is where "../nic.zip" would land when joined to the staging directory, one level above
    // nuvstage.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/vmfs/volumes/datastore1/nic.zip")));
}

// The row's name becomes part of the test's name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Apply, ApplyTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ApplyRow>& info) { return std::string(info.param.name); });

// The rows place the installed version at 2026.03.00. 2026.03.01 and " 2027.01.00 " are newer and
// install; 2026.02.99 is older; 2026.03 is filled up to 2026.03.0 and counts as equal, as does
// 2026.03.00.1234, whose fourth piece is not enough. The own name is recognised despite case,
// repeated blanks and words after it. The last row has another name, so its lower version
// 2025.01.00 installs all the same.
TEST_F(ApplyTest, TheProgramsOwnPackageOnlyWhenNewer)
{
    const struct
    {
        const char* name;
        const char* version;
        bool installs;
    } rows[] = {
        {"Nuvarro Tools", "2026.03.00.1234", false}, {" nuvarro   TOOLS  for the host", "2026.03.01", true},
        {"NUVARRO TOOLS", " 2027.01.00 ", true},     {"Nuvarro Tools", "2026.02.99", false},
        {"Nuvarro Tools", "2026.03", false},         {"Nuvarro Tool Kit", "2025.01.00", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.version);
        // A row that installs the own package leaves the flag true on the page, so it is cleared
        // before each row. The walk is built later in the loop, over the rebuilt facade.
        setPages(nuvtest::parseJson(R"({"IsSelfUpdate":false})"));
        repositoryFile("nuv.zip", nuvtest::offlineBundlePackage("nuv.zip"));
        setTaskQueue(std::string("[") + kEntry + "]");
        Json::Value members = nuvtest::parseJson(record("nuv.zip"));
        members["Name"] = row.name;
        members["Version"] = row.version;
        componentRecord(1, nuvtest::compactJson(members));
        // logged() would otherwise still find lines of the row before.
        m_syslog.clear();
        const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
        int answer = -1;
        const Json::Value payload = apply(walk, answer);
        EXPECT_EQ(answer, 0) << logText();
        EXPECT_EQ(payload["State"].asString(), "Complete");
        EXPECT_EQ(payload["Result"]["MessageId"].asString(), row.installs ? "Success" : "AlreadyUpToDate");
        const bool own = std::string(row.name) != "Nuvarro Tool Kit";
        EXPECT_EQ(logged("Self Update is detected"), own);
        EXPECT_EQ(page(controllertest::kStatusPage)["IsSelfUpdate"].asBool(), own && row.installs)
            << "set before the installation, cleared by the walk's write-back";
        EXPECT_EQ(logged("Deploying component (nuv.zip)"), row.installs);
        // A skipped update counts as complete, not as failed: the answer stays 0 and only the
        // message and the log text tell the difference.
        if (!row.installs) {
            EXPECT_EQ(payload["ResultLog"].asString(),
                      "Component (nuv.zip) is already up to date. skipping the update");
            EXPECT_FALSE(walk->m_cumulativeFailureFlag);
        }
        // Equal in the first three pieces (a missing piece counts as 0).
        const std::string version = row.version;
        EXPECT_EQ(logged("only build no is different"), version == "2026.03.00.1234" || version == "2026.03");
    }

    // An own package that installs nothing does not leave the program taken for updated.
    repositoryFile("nuv2.zip", nuvtest::offlineBundlePackage("nuv2.zip", {kFailedOutput}));
    // 2026.04.00 is newer, so the installation is tried and fails. The flag was already false
    // after the last row, which is why the log line is checked as well: it shows the flag being
    // taken back.
    setTaskQueue(std::string("[") + kEntry + "]");
    componentRecord(1, record("nuv2.zip", R"(,"Name":"Nuvarro Tools","Version":"2026.04.00")"));
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    int answer = -1;
    apply(walk, answer);
    EXPECT_EQ(answer, 96);
    EXPECT_FALSE(page(controllertest::kStatusPage)["IsSelfUpdate"].asBool());
    EXPECT_TRUE(logged("Setting isselfupdate flag to false as NUV component went into exception state"));
}

// Each row expects answer 0 and "Complete", whatever becomes of its configuration: unreadable
// data, a refused name or a failed write is logged and the package is installed regardless.
TEST_F(ApplyTest, ParametersAndTheConfigurationFileNeverStopTheInstallation)
{
    // Data and length are passed separately, so a NUL inside the text does not cut it short.
    const auto base64 = [](const std::string& text) {
        return QByteArray(text.data(), int(text.size())).toBase64().toStdString();
    };
    // Gives the form in which a record carries a configuration file: a JSON object with type, name
    // and content, encoded as Base64.
    const auto config = [&](const std::string& type, const std::string& file, const std::string& content) {
        Json::Value object;
        object["Type"] = type;
        object["FileName"] = file;
        object["Content"] = content;
        return base64(nuvtest::compactJson(object));
    };
    // Shared by the rows whose file is refused: paths that climb, a NUL, a name ending in a slash,
    // and content of 1048577 bytes, one more than 1024 * 1024.
    const char kFailed[] = "Component Configuration file generation failed.";
    // Relative names are taken in the working directory.
    const std::string working = nuvtest::path("/working");
    const struct
    {
        const char* what;
        std::string parameters;
        std::string configuration;
        const char* written; // below the case's root, or nullptr
        const char* content;
        unsigned mode;
        const char* line;
    } rows[] = {
        {"two blanks", "-a  -b", "", nullptr, nullptr, 0, "Deploying component (nic.zip) with parameters (-a  -b)"},
        {"a password", "--user=admin --password=hunter2", "", nullptr, nullptr, 0, "--password=<"},
        {"not Base64", "", "%%%%", nullptr, nullptr, 0,
         "Component configuration data can not be converted to JSON data"},
        {"not JSON", "", base64("key=value"), nullptr, nullptr, 0, "can not be converted to JSON data"},
        {"another type", "", config("Registry", "a.cfg", "x"), nullptr, nullptr, 0,
         "Only file variable type is supported"},
        {"relative", "", config("file", "conf/rel.cfg", "x=1\n"), "/working/conf/rel.cfg", "x=1\n", 0644,
         "Deploying component (nic.zip)"},
        {"in the staging directory", "", config("FILE", stagingDirectory() + "/conf/abs.cfg", "y=2\n"),
         "/vmfs/volumes/datastore1/nuvstage/conf/abs.cfg", "y=2\n", 0644, "Deploying component (nic.zip)"},
        {"where the host keeps it", "", config("File", "/etc/nic/nic.conf", "z=3"), "/etc/nic/nic.conf", "z=3", 0644,
         "Deploying component (nic.zip)"},
        {"a file that was there is made anew", "", config("File", "/etc/kept.conf", "new"), "/etc/kept.conf", "new",
         0644, "Deploying component (nic.zip)"},
        {"a link at the name is replaced, not followed", "", config("File", "/etc/linked.conf", "mine"),
         "/etc/linked.conf", "mine", 0644, "Deploying component (nic.zip)"},
        {"climbing out", "", config("File", "conf/../../out.cfg", "z"), nullptr, nullptr, 0, kFailed},
        {"climbing out of an absolute name", "", config("File", "/etc/../out.cfg", "z"), nullptr, nullptr, 0, kFailed},
        {"a NUL in the name", "", config("File", std::string("/etc/a\0b.cfg", 13), "z"), nullptr, nullptr, 0, kFailed},
        {"a refused name with a line break", "", config("File", "/etc/../x\n00:00:00 INFO forged", "z"), nullptr,
         nullptr, 0, "Component configuration file name [/etc/../x\\x0a00:00:00 INFO forged] is not a file path"},
        {"a directory, not a file", "", config("File", "/etc/nic/", "z"), nullptr, nullptr, 0, kFailed},
        {"too large", "", config("File", "big.cfg", std::string(1024 * 1024 + 1, 'b')), nullptr, nullptr, 0, kFailed},
    };
    // Must exist before ScopedWorkingDirectory enters it, as current_path throws for a missing
    // directory.
    nuvtest::makeDirs(working);
    // Starts with mode 0600 while its row expects 0644. Writing into the existing file would keep
    // 0600, so the mode shows that a new file took its place.
    nuvtest::writeFile(nuvtest::path("/etc/kept.conf"), "old", 0600);
    // Fixes the modes the rows expect whatever mask the test was started with: 0666 without the
    // bits of 022 is 0644.
    const nuvtest::ScopedUmask mask(022);
    nuvtest::writeFile(nuvtest::path("/elsewhere/target.conf"), "the link's target");
    // The row for linked.conf must replace this link; following it would write "mine" into
    // target.conf, which is read again at the end.
    ASSERT_EQ(::symlink(nuvtest::path("/elsewhere/target.conf").c_str(), nuvtest::path("/etc/linked.conf").c_str()), 0);
    // From here "conf/rel.cfg" means /working/conf/rel.cfg below the case's root.
    const ScopedWorkingDirectory inWorking(working);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        repositoryFile("nic.zip", nuvtest::offlineBundlePackage("nic.zip"));
        setTaskQueue(std::string("[") + kEntry + "]");
        Json::Value members = nuvtest::parseJson(record("nic.zip"));
        members["ExecutionParameters"] = row.parameters;
        members["Configuration"] = row.configuration;
        componentRecord(1, nuvtest::compactJson(members));
        m_syslog.clear();
        int answer = -1;
        const Json::Value payload = apply(executor(false), answer);
        EXPECT_EQ(answer, 0) << logText();
        EXPECT_EQ(payload["State"].asString(), "Complete");
        EXPECT_TRUE(logged(row.line)) << logText();
        // Holds both ways: rows with any configuration text, even one that cannot be decoded, must
        // not log it as empty.
        EXPECT_EQ(logged("Component configuration is empty"), row.configuration.empty());
        EXPECT_EQ(logText().find("hunter2"), std::string::npos) << "parameters are logged masked: " << logText();
        if (row.written != nullptr) {
            const std::string path = nuvtest::path(row.written);
            struct stat info = {};
            // lstat looks at the name itself. stat would follow a link that was left in place and
            // report its target as a regular file.
            ASSERT_EQ(::lstat(path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISREG(info.st_mode));
            // 07777 keeps the permission and special bits and drops the file type that st_mode
            // also carries.
            EXPECT_EQ(info.st_mode & 07777, row.mode);
            EXPECT_EQ(nuvtest::readFile(path), row.content);
        }
    }
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/elsewhere/target.conf")), "the link's target");
    // Both climbing names would end here: conf/../../out.cfg from /working, and /etc/../out.cfg.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/out.cfg")));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/vmfs/volumes/out.cfg")));
    EXPECT_FALSE(nuvtest::exists(working + "/big.cfg"));
    // The name with a NUL would be cut to /etc/a if it were handed on as a C string.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/etc/a")));
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(nuvtest::path("/etc"))) {
        EXPECT_EQ(entry.path().filename().string().rfind(".", 0), std::string::npos)
            << "no temporary file stays: " << entry.path();
    }
}

// The file gets the mode the umask gives it, and nothing sets the process's umask on the
// way, not even for a moment in which another thread's new file would take it.
TEST_F(ApplyTest, TheUmaskStaysAsItIsWhileAConfigurationFileIsWritten)
{
    // 0666 without the bits of 027 is 0640, the mode checked below, and differs from the 0644 that
    // the more usual 022 gives.
    const nuvtest::ScopedUmask mask(027);
    // Already parsed, as writeConfigurationFiles takes the object itself; the case needs no queue,
    // no record and no Base64.
    const HSharedPtr configuration = CHIntentJson::parseJson(
        QStringLiteral(R"({"Type":"File","FileName":"/etc/nic/umask.conf","Content":"u=1\n"})"));
    ASSERT_FALSE(configuration.isNull());
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    // Read after ScopedUmask has set the mask, so only a call made during the writing can change
    // the count.
    const int callsBefore = gUmaskCalls.load();
    ASSERT_TRUE(walk->writeConfigurationFiles(configuration)) << logText();
    EXPECT_EQ(gUmaskCalls.load(), callsBefore) << "the umask was set while the file was written";
    const std::string file = nuvtest::path("/etc/nic/umask.conf");
    struct stat info = {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(nuvtest::readFile(file), "u=1\n");
}

TEST_F(ApplyTest, TheBypassRuleFollowsTheTpmAndTheOwnBuildComesFromTheBundle)
{
    // No type 224 record on this host: its TPM counts as disabled, and the bypass goes.
    const std::unique_ptr<queuedupdatetest::InspectedExecutor> walk = executor(false);
    walk->m_stagingDirectory = QString::fromStdString(stagingDirectory());
    // "-s" is there to show that only the bypass is taken out and the other parameters stay.
    QStringList parameters{QStringLiteral("-s"), QStringLiteral("/tpmbypass")};
    walk->applyTpmBypassRule(QStringLiteral("any"), parameters);
    EXPECT_EQ(parameters, QStringList{QStringLiteral("-s")});
    EXPECT_TRUE(logged("TPM is disabled but Execution parameter list contains /tpmbypass")) << logText();

    // The version is the same in the first three rows, so the part after the hyphen decides: 5 is
    // newer, while 0 and a missing build are not. A bundle the host cannot describe counts as not
    // newer and logs the failed command.
    const struct
    {
        const char* component; // the bundle's "<name> <version>", or nullptr: a bundle the host does not know
        bool newer;
        const char* line;
    } rows[] = {
        {"nuv 2026.03.00-5", true, nullptr},
        {"nuv 2026.03.00-0", false, nullptr},
        {"nuv 2026.03.00", false, nullptr},
        {nullptr, false, "Failed to execute the command is : [esxcli software sources vib get -d"},
    };
    nuvtest::makeDirs(staged("bundle"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.component != nullptr ? row.component : "unknown");
        nuvtest::writeFile(staged("bundle/nuv.zip"), "a bundle");
        // That state is kept under the file name, which is the same for all rows. Left in place,
        // the component of the third row would answer for the unknown bundle.
        std::filesystem::remove_all(nuvtest::sim::stateDir("esxcli") + "/bundles/nuv.zip");
        if (row.component != nullptr) {
            nuvtest::sim::setState("esxcli", "bundles/nuv.zip/component", std::string(row.component) + "\n");
        }
        m_syslog.clear();
        EXPECT_EQ(walk->isNewerOwnBuildAvailable(QString::fromStdString(staged("bundle")), QStringLiteral("nuv.zip")),
                  row.newer);
        if (row.line != nullptr) {
            EXPECT_TRUE(logged(row.line)) << logText();
        }
    }
}
