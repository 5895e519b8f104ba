/*
 * Checks how CGlobal questions the host and how CHostOutputParser reads the answers. Cases on
 * HostProbes set the state of simulated tools, call a probe and compare its answer, the arguments
 * the tool was called with and the log. The process cases start real programs under chosen names
 * and look for them in the process list. Plain TEST cases pass texts straight to the functions and
 * need no tools. Tool state lasts from one table row to the next, so several loops clear it or
 * depend on the order of their rows.
 */
#include "hosttest.h"

#include "chostoutputparser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using hosttest::HostProbes;
using hosttest::q;
using hosttest::rootPath;

namespace {
// A running program whose process name the test chooses: a copy of an ordinary tool.
class NamedProcess
{
public:
    // Runs a copy of the tool under the wanted name, so that the process list shows that name. The
    // arguments are taken by value because execv() wants pointers to writable characters, which
    // must stay valid until the call.
    NamedProcess(const std::string& tool, const std::string& name, std::vector<std::string> args)
    {
        const std::string dir = nuvtest::root() + "/bin";
        nuvtest::makeDirs(dir);
        m_path = dir + "/" + name;
        QFile::copy(q(tool), q(m_path));
        // Takes over the tool's permissions, so that the copy can be executed.
        QFile::setPermissions(q(m_path), QFile::permissions(q(tool)));
        // Parent and child both call setpgid(), as either may run first after the fork, and the
        // destructor needs the group to exist. The parent then waits 100 ms, because until execv()
        // has run the child is still listed as the test program.
        m_pid = ::fork();
        if (m_pid == 0) {
            // A group of its own, so that whatever it starts ends with it.
            ::setpgid(0, 0);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(m_path.c_str()));
            for (std::string& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            // execv() finds the end of the list by this null. It returns only on failure, and
            // _exit() then ends the child without running the exit handlers of the test program.
            argv.push_back(nullptr);
            ::execv(m_path.c_str(), argv.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);
        ::usleep(100000);
    }
    // The negative id signals the whole group, which also ends a sleep started by a shell. Waiting
    // afterwards collects the dead child, which would otherwise stay in the process list as a
    // zombie.
    ~NamedProcess()
    {
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    std::string m_path;
    pid_t m_pid = -1;
};

} // namespace

TEST(VersionStrings, ComparedWithTheRunningVersion)
{
    // The rows show a running version of 6.6.0. Three numbers are compared from the left, so
    // 5.99.99 is older in spite of its large minor number. A fourth part, a build after the dash
    // and trailing letters are ignored. "6.6" counts as current, but "6", an empty text and a text
    // that starts with a letter are neither current nor newer.
    struct Row
    {
        const char* text;
        bool current;
        bool newer;
    } rows[] = {
        {"6.6.0", true, false},   {"6.6.0-1042", true, false}, {"6.6.0.9", true, false}, {"6.6.1", false, true},
        {"6.7", false, true},     {"7", false, true},          {"6.5.9", false, false},  {"5.99.99", false, false},
        {"6.6.0x", true, false},  {"6.6", true, false},        {"6", false, false},      {"", false, false},
        {"v7.0.0", false, false}, {"6. 7", false, true},       {"6.6.1-2", false, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CGlobal::isCurrentVersion(QString::fromUtf8(row.text)), row.current) << row.text;
        EXPECT_EQ(CGlobal::isNewerThanCurrentVersion(QString::fromUtf8(row.text)), row.newer) << row.text;
    }
}

TEST_F(HostProbes, NewerCheckLogsTheParts)
{
    // Only the log matters here: the "-5" must not show up in the last part.
    CGlobal::isNewerThanCurrentVersion(QStringLiteral("7.1.2-5"));
    EXPECT_TRUE(logged("major = 7 minor=1 submajor=2")) << logText();
}

TEST(TextMarkers, FirstStartAndLastEndGo)
{
    // Only the first start marker and the last end marker are taken out: "[<a>]>]" keeps its inner
    // end marker and gives "a>]". Surrounding blanks go too, and the result is false when nothing
    // is left.
    struct Row
    {
        const char* in;
        const char* out;
        bool left;
    } rows[] = {
        {"[<Key = Value>]", "Key = Value", true},
        {"[<   >]", "", false},
        {"[<a>]>]", "a>]", true},
        {"[<[<a>]", "[<a", true},
    };
    for (const Row& row : rows) {
        QString text = QString::fromUtf8(row.in);
        EXPECT_EQ(CGlobal::stripMarkersInPlace(text, QStringLiteral("[<"), QStringLiteral(">]")), row.left) << row.in;
        EXPECT_EQ(text.toStdString(), row.out) << row.in;
        // The variant that returns a copy has to give the same text as the one that works in
        // place.
        EXPECT_EQ(
            CGlobal::stripMarkers(QString::fromUtf8(row.in), QStringLiteral("[<"), QStringLiteral(">]")).toStdString(),
            row.out);
    }
}

TEST_F(HostProbes, ProcessFlagsOfThisPlatform)
{
    gServiceMode = true;
    EXPECT_TRUE(CGlobal::isServiceMode());
    gServiceMode = false;
    EXPECT_FALSE(CGlobal::isServiceMode());
    EXPECT_FALSE(CGlobal::isUpgradeInProgress());
    EXPECT_TRUE(CGlobal::closeStandardFds());
    EXPECT_TRUE(logged("ZQTools: closeStandardFds"));
    EXPECT_TRUE(CGlobal::postApplicationEvent());
    QCoreApplication::processEvents();
}

TEST_F(HostProbes, SupportedServerIsFoundInThePciList)
{
    // The device pair and the subsystem pair must both fit: 0054 in the second and 0c12 in the
    // first are each enough for a no. Upper and lower case are equal, and the controller may stand
    // on any line of the list.
    struct Row
    {
        const char* devices; // null: lspci fails
        bool supported;
    } rows[] = {
        {"0000:01:00.2 1e7a:0b12 1e7a:0042 V 255 ombrix  Management Controller\n", true},
        {"0000:00:1f.0 8086:a1c1 8086:7270 V 255 none\n0000:01:00.2 1E7A:0B1F 1E7A:0053 V 255 ombrix\n", true},
        {"0000:01:00.2 1e7a:0b12 1e7a:0054 V 255 ombrix\n", false},
        {"0000:01:00.2 1e7a:0c12 1e7a:0042 V 255 ombrix\n", false},
        {"", false},
        {nullptr, false},
    };
    for (const Row& row : rows) {
        ::unlink((nuvtest::sim::stateDir("lspci") + "/exit").c_str());
        if (row.devices != nullptr) {
            nuvtest::sim::setState("lspci", "devices", row.devices);
        } else {
            // The list names a supported device, so that only the exit status can make this row
            // unsupported.
            nuvtest::sim::setState("lspci", "devices", "0000:01:00.2 1e7a:0b12 1e7a:0042 V 255 ombrix\n");
            forceExit("lspci", "1");
        }
        // The flag starts with the wrong value, so the row passes only if the probe really sets
        // it, for a no as well as for a yes.
        gServerSupported = !row.supported;
        CGlobal::detectSupportedServer();
        EXPECT_EQ(gServerSupported, row.supported) << (row.devices ? row.devices : "(lspci fails)");
    }
    EXPECT_EQ(nuvtest::sim::calls("lspci").back(), std::vector<std::string>({"-p"}));
}

TEST_F(HostProbes, DriverPackageCheckAsksEsxcli)
{
    EXPECT_FALSE(CGlobal::isOmbrixVibInstalled());
    nuvtest::sim::setState("esxcli", "vibs/ombrix", "1.0.0\n");
    EXPECT_TRUE(CGlobal::isOmbrixVibInstalled());
    EXPECT_EQ(nuvtest::sim::calls("esxcli").back(),
              std::vector<std::string>({"software", "vib", "get", "-n", "ombrix"}));
    // Only this subcommand fails, while the package is still recorded as installed: a failed
    // question counts as not installed.
    forceExit("esxcli", "1", "software_vib_get");
    EXPECT_FALSE(CGlobal::isOmbrixVibInstalled());
}

TEST_F(HostProbes, EsxiVersionIsTheThirdWord)
{
    struct Row
    {
        const char* output;
        bool found;
        const char* version;
    } rows[] = {
        {"RIzere ESXi 7.0.3 build-20036589\n", true, "7.0.3"},
        {"RIzere ESXi 6.7.0 build-1 extra\n", true, "6.7.0"},
        {"RIzere ESXi\n", false, ""},
        {"\n", false, ""},
    };
    for (const Row& row : rows) {
        nuvtest::sim::setState("rizere", "version", row.output);
        QString name;
        // New variables for each row, so that a version from the row before can't hide a missing
        // one.
        QString version;
        // With fewer than three words the version is not found, but the product name is set all
        // the same.
        EXPECT_EQ(CGlobal::detectEsxiVersion(name, version), row.found) << row.output;
        EXPECT_EQ(name, QStringLiteral("RIzere ESXi"));
        EXPECT_EQ(version.toStdString(), row.version) << row.output;
    }
    EXPECT_EQ(nuvtest::sim::calls("rizere").back(), std::vector<std::string>({"-v"}));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/output.txt")));
}

TEST_F(HostProbes, MaintenanceModeIsOnUnlessTheToolSaysDisabled)
{
    struct Row
    {
        // Only the word "disabled", in any case, means off. A blank answer or a failing tool
        // counts as on.
        const char* state; // null: the tool fails without an answer
        bool on;
    } rows[] = {{"Enabled\n", true}, {"Disabled\n", false}, {"disabled\n", false}, {"\n", true}, {nullptr, true}};
    const QString staging = rootPath("/tmp/new/stagingdirectory");
    for (const Row& row : rows) {
        ::unlink((nuvtest::sim::stateDir("esxcli") + "/exit").c_str());
        if (row.state != nullptr) {
            nuvtest::sim::setState("esxcli", "maintenance_mode", row.state);
        } else {
            forceExit("esxcli", "1");
        }
        EXPECT_EQ(CGlobal::getEsxiMaintenanceMode(staging), row.on) << (row.state ? row.state : "(fails)");
    }
    EXPECT_TRUE(logged("Staging dir path " + staging.toStdString() + " does not exist and creating it."));
    // The probe saves the tool's answer in the staging directory. After the failing last row the
    // file still holds the blank answer of the row before.
    EXPECT_EQ(nuvtest::readFile(staging.toStdString() + "/nuvmaintenancemode.log"), "\n");
    EXPECT_EQ(nuvtest::sim::calls("esxcli").front(), std::vector<std::string>({"system", "maintenanceMode", "get"}));
}

TEST_F(HostProbes, MaintenanceModeFileNeverFollowsAPlantedLink)
{
    // The staging directory is writable by others than root; a link planted there must not
    // make the program overwrite what it points at.
    const std::string staging = nuvtest::path("/opt/nuv/tmp/stagingdirectory");
    nuvtest::makeDirs(staging);
    const std::string victim = nuvtest::path("/etc/shadow");
    nuvtest::writeFile(victim, "root:secret-hash\n", 0600);
    const std::string file = staging + "/nuvmaintenancemode.log";
    // Asserted, because without the link in place the checks below would prove nothing.
    ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    nuvtest::sim::setState("esxcli", "maintenance_mode", "Disabled\n");

    EXPECT_FALSE(CGlobal::getEsxiMaintenanceMode(q(staging)));
    EXPECT_EQ(nuvtest::readFile(victim), "root:secret-hash\n");
    // The name now belongs to a regular file with the new answer: the link was replaced and not
    // written through.
    EXPECT_FALSE(QFileInfo(q(file)).isSymLink());
    EXPECT_EQ(nuvtest::readFile(file), "Disabled\n");
}

TEST_F(HostProbes, UptimeGivesTheBootTime)
{
    struct Row
    {
        const char* uptime;
        bool upOneSecond;
        qint64 secondsAgo;
    } rows[] = {{"999999", false, 0}, {"86400000000", true, 86400}, {"not a number", false, 0}};
    // The result only says whether the host has been up for at least a second. The boot time is
    // set in either case: 999999 microseconds and unreadable text both give about the present
    // moment. CBootTime::lastBoot() differs and returns an invalid time for these two.
    for (const Row& row : rows) {
        nuvtest::sim::setState("esxcli", "uptime_us", row.uptime);
        QDateTime boot;
        const QDateTime now = QDateTime::currentDateTime();
        EXPECT_EQ(CGlobal::getEsxiUptime(boot), row.upOneSecond) << row.uptime;
        EXPECT_LE(qAbs(boot.secsTo(now) - row.secondsAgo), 2) << row.uptime;
    }
    // When the tool itself fails, the caller's variable isn't touched, so it stays invalid.
    forceExit("esxcli", "1", "system_stats_uptime_get");
    QDateTime untouched;
    EXPECT_FALSE(CGlobal::getEsxiUptime(untouched));
    EXPECT_FALSE(untouched.isValid());
    EXPECT_TRUE(logged("system call failed to execute esxcli system stats uptime get command"));
    EXPECT_EQ(nuvtest::sim::calls("esxcli").back(), std::vector<std::string>({"system", "stats", "uptime", "get"}));
}

TEST(HostOutputParser, InstanceKindComesFromTheArguments)
{
    // The program must be named exactly nuv, with or without a path, and it must come first on the
    // line, so an editor that opens the binary doesn't count. Its first argument then decides:
    // "/svc" in lower case is the service, a dash followed by text is a command. A "/svc" inside a
    // later argument changes nothing.
    struct Row
    {
        const char* line;
        CHostOutputParser::InstanceKind kind;
    } rows[] = {
        {"/opt/nuv/bin/nuv /svc", CHostOutputParser::ServiceInstance},
        {"nuv -status", CHostOutputParser::CommandInstance},
        {"  ./nuv   -stage stagingdirectory=/tmp/nuv/svc", CHostOutputParser::CommandInstance},
        {"/opt/nuv/bin/nuv /SVC", CHostOutputParser::NotAnInstance},
        {"/opt/nuv/bin/nuv", CHostOutputParser::NotAnInstance},
        {"/opt/nuv/bin/nuv -", CHostOutputParser::NotAnInstance},
        {"/usr/bin/vi /opt/nuv/bin/nuv /svc", CHostOutputParser::NotAnInstance},
        {"/opt/nuv/bin/nuvx /svc", CHostOutputParser::NotAnInstance},
        {"", CHostOutputParser::NotAnInstance},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CHostOutputParser::instanceKind(QString::fromUtf8(row.line)), row.kind) << row.line;
    }
}

TEST(HostOutputParser, FreeBlocksArePortableDfField4)
{
    // The value is the fourth field of the second line. Text in that place reads as 0 and still
    // counts as read, while a missing line or field is a failure.
    struct Row
    {
        const char* output;
        bool read;
        quint64 blocks;
    } rows[] = {
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 10000 7952 2048 80% /\n", true, 2048},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 10000 7952 lots 80% /\n", true, 0},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on", false, 0},
        {"Filesystem 1024-blocks Used Available Capacity Mounted on\n/dev/sda1 10000\n", false, 0},
    };
    for (const Row& row : rows) {
        // Starts at 99 so that the expected 0 of the second row proves that a value was written.
        quint64 blocks = 99;
        EXPECT_EQ(CHostOutputParser::dfAvailableBlocks(row.output, blocks), row.read) << row.output;
        if (row.read) {
            EXPECT_EQ(blocks, row.blocks) << row.output;
        }
    }
}

TEST(HostOutputParser, PackageAndInstalledBuilds)
{
    // The version runs from the text after "nuv-" up to ".linux" or up to a second "nuv-", and in
    // that second case it keeps the dash before it. The build is the number after the version's
    // dash, or 0 if there is none. A foreign package gives an empty version and build 0.
    struct Pkg
    {
        const char* path;
        const char* version;
        int build;
    } pkgs[] = {
        {"/stage/nuv-6.6.0-120.linux.x86_64.rpm", "6.6.0-120", 120},
        {"nuv-6.6.0-120-nuv-7.linux.rpm", "6.6.0-120-", 120},
        {"zq-nuv-6.6.1-7.linux.rpm", "6.6.1-7", 7},
        {"other-1.0.rpm", "", 0},
        {"nuv-6.6.0.linux.rpm", "6.6.0", 0},
    };
    for (const Pkg& p : pkgs) {
        QString version;
        int build = -1;
        CHostOutputParser::packageVersion(QString::fromUtf8(p.path), version, build);
        EXPECT_EQ(version.toStdString(), p.version) << p.path;
        EXPECT_EQ(build, p.build) << p.path;
    }
    QString version;
    int build = -1;
    // The first line is the version, the second the release, of which only the part before the dot
    // is the build: "115.1" gives 115. Without a second line the call fails.
    EXPECT_TRUE(CHostOutputParser::installedVersion("6.6.0\n115.1", version, build));
    EXPECT_EQ(version, QStringLiteral("6.6.0"));
    EXPECT_EQ(build, 115);
    EXPECT_FALSE(CHostOutputParser::installedVersion("6.6.0", version, build));
}

TEST_F(HostProbes, ProcessListMatchesTheNameAtAWordEnd)
{
    // The process id keeps the name from matching anything else on the machine. The name is also
    // longer than the 15 characters that Linux keeps as a process's short name, so a match has to
    // come from the command line.
    const std::string name = "nuvprobe" + std::to_string(::getpid()) + "_svc_x86";
    NamedProcess running("/bin/sleep", "zq" + name, {"30"});
    EXPECT_TRUE(CGlobal::isProcessListed(q(name))) << "a prefix before the name is allowed";
    EXPECT_TRUE(CGlobal::isProcessListed(q("zq" + name)));
    EXPECT_FALSE(CGlobal::isProcessListed(q(name.substr(0, name.size() - 1)))) << "a further letter is not";
    // The name is taken literally: as a pattern this text would be broken by its open bracket or
    // match through the "|x" part.
    EXPECT_FALSE(CGlobal::isProcessListed(q("(" + name + "|x")));
    EXPECT_FALSE(CGlobal::isProcessListed(QString()));
}

TEST_F(HostProbes, OnlyTheProgramNameCountsNotItsArguments)
{
    // Someone watching the update manager's log is not the update manager.
    const std::string name = "nuvwatched" + std::to_string(::getpid()) + "_x86";
    // After the script of -c, a further word becomes the script's own name, so the searched name
    // is on the command line without being run. The closing ":" keeps the shell waiting for sleep
    // instead of being replaced by it.
    NamedProcess watcher("/bin/dash", "tail", {"-c", "sleep 30; :", name});
    EXPECT_FALSE(CGlobal::isProcessListed(q(name)));

    struct Row
    {
        const char* line;
        const char* name;
        bool runs;
    } rows[] = {
        {"/opt/xup/zqxup_service_x86 --daemon", "xup_service_x86", true},
        {"xup_service_x86", "xup_service_x86", true},
        {"  /bin/tail -f /var/log/zqxup_service_x86", "zqxup_service_x86", false},
        {"/usr/bin/xup_service_x86d", "xup_service_x86", false},
        {"", "xup_service_x86", false},
        {"/bin/xup_service_x86", "", false},
    };
    // Only the last path part of the first word is compared, and it has to end with the name:
    // "zqxup_service_x86" fits "xup_service_x86", but one more letter at the end doesn't. An empty
    // name matches nothing, although any text ends with an empty one.
    for (const Row& row : rows) {
        EXPECT_EQ(CHostOutputParser::runsProgram(q(row.line), q(row.name)), row.runs) << row.line;
    }
}

TEST_F(HostProbes, UpdateManagerServiceIsFoundByAnyOfItsNames)
{
    // This name ends in x64, where the rows above use x86, so the probe has to try more than one
    // name.
    NamedProcess running("/bin/sleep", "zqxup_service_x64", {"30"});
    EXPECT_TRUE(CGlobal::isUpdateManagerServiceRunning());
}

TEST_F(HostProbes, InstancesAreCountedFromRealProcesses)
{
    // A shell named "nuv" whose first argument is a dash word looks like a command.
    NamedProcess command("/bin/dash", "nuv", {"-c", "sleep 30; :"});
    // Both counters start at -1, so a count of 0 shows that it was really written.
    int services = -1;
    int commands = -1;
    ASSERT_TRUE(CGlobal::countServiceInstances(services, commands));
    // A lower bound, because the list covers the real machine, where other processes of that name
    // may be running.
    EXPECT_GE(commands, 1);
    EXPECT_GE(services, 0);
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/browseProc")));
}

TEST_F(HostProbes, FreeSpaceOfARealFileSystem)
{
    quint64 bytes = 0;
    ASSERT_TRUE(CGlobal::getFreeDiskSpace(q(nuvtest::root()), bytes));
    EXPECT_GT(bytes, 0u);
    // The size is read in blocks of 1024 bytes, so the result is a multiple of that.
    EXPECT_EQ(bytes % 1024, 0u);
    EXPECT_TRUE(logged("space available in bytes  is"));
    EXPECT_FALSE(CGlobal::getFreeDiskSpace(rootPath("/no/such/path"), bytes));
}

TEST_F(HostProbes, ServerGenerationFromTheProductName)
{
    struct Row
    {
        const char* type1; // null: the stand-in's default
        int result;
        const char* generation;
    } rows[] = {
        {nullptr, 0, "Kyr10"},
        {"System Information\n\tProduct Name: ZQ Server Kyr 11 Plus\n", 0, "Kyr 11"},
        {"System Information\n\tProduct Name: Other Server\n", 1, ""},
        {"System Information\n\tManufacturer: ZQ\n", 1, ""},
    };
    for (const Row& row : rows) {
        // The row without a text must stay first: once a text is set it remains for the later
        // rows, and the default can't be seen any more.
        if (row.type1 != nullptr) {
            nuvtest::sim::setState("dmidecode", "type1", row.type1);
        }
        QString generation;
        // Here 0 is success and 1 failure. The generation is the word with its number as the
        // product name spells it, with or without a space between them, and without what follows.
        EXPECT_EQ(CGlobal::getServerGeneration(generation), row.result) << (row.type1 ? row.type1 : "default");
        EXPECT_EQ(generation.toStdString(), row.generation);
    }
    EXPECT_EQ(nuvtest::sim::calls("dmidecode").back(), std::vector<std::string>({"-t", "1"}));
}

TEST_F(HostProbes, InstalledBuildIsComparedOnceUntilTheCacheIsReset)
{
    hosttest::RpmDatabase rpm;
    const QString package = QStringLiteral("/stage/nuv-6.6.0-120.linux.x86_64.rpm");
    // The failed query isn't cached: the call after the first installation below gets a new answer
    // without a reset.
    EXPECT_FALSE(CGlobal::getInstalledComponentBuild(package)) << "nothing installed";
    EXPECT_TRUE(logged("Failed to run the command rpm -q --qf"));
    EXPECT_TRUE(logged("Could not detect the component build numbers"));

    rpm.install("115.1");
    // True means that the package is newer than what is installed: build 115 against 120.
    EXPECT_TRUE(CGlobal::getInstalledComponentBuild(package));
    EXPECT_TRUE(logged("Current Component version is 6.6.0 and current Build is 115"));
    rpm.install("120.1");
    // Build 120 is installed by now, so a new query would answer false, as it does after the
    // reset; the true comes from the cache.
    EXPECT_TRUE(CGlobal::getInstalledComponentBuild(package)) << "cached";
    CGlobal::resetComponentVersionCache();
    EXPECT_FALSE(CGlobal::getInstalledComponentBuild(package));
    CGlobal::resetComponentVersionCache();
    // Builds are compared only within the same version, so 130 against 120 doesn't count here.
    EXPECT_FALSE(CGlobal::getInstalledComponentBuild(QStringLiteral("nuv-6.7.0-130.linux.rpm")))
        << "another version is not a newer build";
    EXPECT_FALSE(CGlobal::isRpmVersion412OrLater()) << "rpm itself is not in this database";
}
