// The program's start-up as an administrator and the host meet it: the built program
// installed on a host laid out in the case's root, run as a child process, with its
// mode chosen from the first argument, its gates, and the service stopped by a signal.
#include "apptokenfile.h"
#include "cnuvappidentity.h"
#include "e2ehost.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using nuvtest::E2eHost;

// Joined to /opt/nuv/tmp/ when a case empties the log before a run, and handed bare to
// host.logFile() when it is read back.
const char kServiceLog[] = "nuvservice_1.log";
// Logged when a polling pass is over. Cases wait for it before they signal the service, and the
// request lock case cuts the log at it to look at the first pass alone.
const char kFirstPassDone[] = "PollingIntervalInMinutes=";
const char kInstallerRefusal[] = "NUV installation is in progress, please retry the command later.\n";
// Unlike the installer text above, this one has no newline at its end, so a case that compares it
// with the whole console output has to add one.
const char kOnDemandRefusal[] =
    "Another Instance of iNUV ondemand instance is running already / update through iNUV is "
    "happening in background. Please retry the command later";

// An empty indentation makes the writer put the whole document on one line.
std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

std::string pidFile()
{
    return nuvtest::path("/var/run/rizere/daemon-nuv-nuv.pid");
}

// Reads the file again at each call, so a case sees what the ended process left there. A document
// without the member yields an empty string, which fails a comparison with "Stopped" like a wrong
// state does.
std::string storedServiceState()
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::path("/opt/nuv/vital/CNUVData.json")))["ServiceState"]
        .asString();
}

// The program run on a thread of its own, so that the case can signal it.
class BackgroundRun
{
public:
    // Returns before the child process exists. The thread keeps a reference to the host, so the
    // host must be declared before this object and outlive it. The arguments and options are
    // copied into the thread because the caller's may be temporaries.
    BackgroundRun(const E2eHost& host, const std::vector<std::string>& arguments)
    {
        E2eHost::RunOptions options;
        options.timeLimitMs = 60000;
        // Called on the run's thread while host.run() is still busy, which makes the process id
        // available before the run has ended.
        options.started = [this](int pid) { m_pid = pid; };
        m_thread = std::thread([this, &host, arguments, options] { m_run = host.run(arguments, options); });
    }
    // Does work only when wait() was not called, as when a failed ASSERT leaves the case early.
    // The child is killed so that the join need not last until the time limit, and the join is
    // needed because destroying a joinable std::thread terminates the test program.
    ~BackgroundRun()
    {
        if (m_thread.joinable()) {
            // A process id of 0 would make kill() signal the test's own process group.
            if (m_pid > 0) {
                ::kill(m_pid, SIGKILL);
            }
            m_thread.join();
        }
    }
    // The thread's functions hold the address of this object, so it can't be copied.
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Blocks until the started callback has stored the id, so a case may ask for it right after
    // construction.
    int pid()
    {
        nuvtest::waitUntil([this] { return m_pid > 0; });
        return m_pid;
    }
    bool signal(int signalNumber) { return ::kill(pid(), signalNumber) == 0; }
    // May be called once, since joining a thread a second time throws. The join also makes the
    // result written on the other thread readable here. The returned reference is good for as long
    // as this object lives.
    const E2eHost::Run& wait()
    {
        m_thread.join();
        return m_run;
    }

private:
    // Written on the run's thread and polled on the case's, hence atomic. 0 means that no process
    // has been started yet.
    std::atomic<int> m_pid{0};
    // Not guarded by anything: it may be read only after the join in wait().
    E2eHost::Run m_run;
    std::thread m_thread;
};

// The program's application account at the controller, and its token in the host's file.
void addAppAccount(nuvtest::OmbrixSim& sim)
{
    // The same id and token go to both sides, so what the program reads from its file matches what
    // the controller knows.
    const std::string id = CNuvAppIdentity::appId();
    // The request is put together as plain text without escaping, so the id, name and token must
    // not hold quotes or backslashes.
    sim.control(R"({"cmd":"app-account-add","hostAppId":")" + id + R"(","hostAppName":")" + CNuvAppIdentity::appName() +
                R"(","token":")" + nuvtest::AppTokenFile::kSeedToken + R"("})");
    nuvtest::AppTokenFile::writeRecord({{id, nuvtest::AppTokenFile::kSeedToken}}, CNuvAppIdentity::secret());
}

// Counts over the whole log file, not from the moment of the call. A case that reuses a host
// therefore empties the log first, and one that waits for a second instance asks for a count of 2.
// Returns false when the budget runs out, and callers assert on that.
bool waitForLog(const E2eHost& host, const std::string& text, size_t count = 1, int budgetMs = 40000)
{
    return nuvtest::waitUntil([&] { return nuvtest::occurrences(host.logFile(kServiceLog), text) >= count; }, budgetMs);
}

// One command line at a start-up gate: refused with the gate's text, or let through.
struct GateRow
{
    std::vector<std::string> arguments;
    // False means only that the gate let the command through. The command may still fail
    // afterwards, and its exit status isn't checked.
    bool refused;
};

// Runs each row; a refused one ends with status 1 before "Arguments=" is logged, and
// also logged the expected text when it is given.
void expectGate(const E2eHost& host, const std::vector<GateRow>& rows, const std::string& refusal,
                const std::string& refusalLogged = std::string())
{
    for (const GateRow& row : rows) {
        // The joined arguments serve only to tell the rows apart in failure messages.
        std::string name;
        for (const std::string& argument : row.arguments) {
            name += argument + " ";
        }
        const E2eHost::Run run = host.run(row.arguments);
        // Compares in both directions: a refused row must print the refusal and nothing else, and
        // a row let through must not print exactly that text.
        EXPECT_EQ(run.console == refusal, row.refused) << name << ":\n" << run.console;
        // Likewise in both directions: a row let through has to get as far as logging its
        // arguments, so a command that died silently before that point fails here.
        EXPECT_EQ(run.log.find("Arguments=") == std::string::npos, row.refused) << name << ":\n" << run.log;
        if (row.refused) {
            EXPECT_EQ(run.exitCode, 1) << name;
            // With the default argument the search is for an empty string, which is found at
            // position 0, so callers without a log text pass this check.
            EXPECT_NE(run.log.find(refusalLogged), std::string::npos) << name << ":\n" << run.log;
        }
    }
}

} // namespace

// All rows share one host, so each also shows that the service can start again after the previous
// one was stopped.
TEST(Entry, NoOrAnEmptyFirstArgumentRunsTheServiceUntilSigterm)
{
    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* logged; // the first argument text as logged
    } rows[] = {
        {"no argument", {}, "Arguments=/svc\n"},
        {"an empty first argument", {""}, "Arguments=/svc\n"},
        {"the word in capitals", {"/SVC"}, "Arguments=/SVC\n"},
    };
    const E2eHost host;
    for (const auto& row : rows) {
        // Without this the wait below would be satisfied at once by the previous row's pass.
        nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/") + kServiceLog, "");
        BackgroundRun service(host, row.arguments);
        ASSERT_TRUE(waitForLog(host, kFirstPassDone)) << row.name << ":\n" << host.logFile(kServiceLog);
        // An exact comparison: the file holds the decimal id with no newline after it. It is read
        // before the signal because the file is gone after a stop.
        EXPECT_EQ(nuvtest::readFile(pidFile()), std::to_string(service.pid())) << row.name;
        ASSERT_TRUE(service.signal(SIGTERM)) << row.name;
        const E2eHost::Run& run = service.wait();
        EXPECT_EQ(run.exitCode, 0) << row.name << ":\n" << run.log;
        EXPECT_FALSE(nuvtest::exists(pidFile())) << row.name;
        EXPECT_EQ(storedServiceState(), "Stopped") << row.name;
        // The newline at the end of the expected text makes it match the whole argument. The mode
        // is chosen without regard to case, yet the word is logged as it was typed, so "/SVC" must
        // not show up as "/svc".
        EXPECT_EQ(nuvtest::occurrences(run.log, row.logged), 1u) << row.name << ":\n" << run.log;
        EXPECT_EQ(nuvtest::occurrences(run.log, "In killSignalHandler(); received kill signal"), 1u) << row.name;
        EXPECT_EQ(nuvtest::occurrences(run.log, "Service stopped"), 1u) << row.name;
    }
}

// Both instances write to one log and one pid file, so the checks count log lines over both and
// follow who wrote the pid file last.
TEST(Entry, TwoServiceInstancesBothPollAndBothStop)
{
    const E2eHost host;
    BackgroundRun first(host, {});
    ASSERT_TRUE(waitForLog(host, kFirstPassDone)) << host.logFile(kServiceLog);
    BackgroundRun second(host, {});
    // The instance probes are empty on this host: the second one polls too.
    ASSERT_TRUE(waitForLog(host, kFirstPassDone, 2)) << host.logFile(kServiceLog);
    // The later start has overwritten the id of the first.
    EXPECT_EQ(nuvtest::readFile(pidFile()), std::to_string(second.pid()));

    // The first is stopped while the second still runs, and the second is then stopped by SIGUSR1,
    // which ends the service as cleanly as SIGTERM does.
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait().exitCode, 0);
    ASSERT_TRUE(second.signal(SIGUSR1));
    EXPECT_EQ(second.wait().exitCode, 0);
    EXPECT_FALSE(nuvtest::exists(pidFile()));
    EXPECT_EQ(storedServiceState(), "Stopped");
    // One line from each instance. The log was not emptied between the two starts, so the count
    // covers both.
    EXPECT_EQ(nuvtest::occurrences(host.logFile(kServiceLog), "Service stopped"), 2u);
    EXPECT_EQ(nuvtest::occurrences(host.logFile(kServiceLog), "Another Instance"), 0u);
}

TEST(Entry, TheFirstArgumentAloneChoosesTheMode)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    // "/svc" after a command word is a parameter: the command runs and ends.
    const E2eHost::Run run = host.run({"-stage", "/SVC"});
    // With no controller the command fails, but it ends by itself. A service would have kept
    // running until the time limit, which the next check would show.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.log.find("Arguments=-stage\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("startOnLinuxAsService"), std::string::npos) << run.log;
    // The service's own log and its pid file must both be absent, so not even a part of the
    // service start was run.
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/nuvservice_1.log")));
    EXPECT_FALSE(nuvtest::exists(pidFile()));
}

TEST(Entry, HelpWorksWhileTheControllerIsDown)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    for (const char* word : {"-help", "/help", "-?"}) {
        const E2eHost::Run run = host.run({word});
        EXPECT_EQ(run.exitCode, 0) << word << ":\n" << run.console << run.log;
        // The output is the help file as it stands in the source tree plus one newline, so an edit
        // of the help text needs no change here.
        EXPECT_EQ(run.console, nuvtest::readFile(nuvtest::sourceDir() + "/data/OnDemandHelp.txt") + "\n") << word;
    }
}

TEST(Entry, TheInstallerLockLetsOnlyItsOwnWordsThrough)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    nuvtest::writeFile(nuvtest::path("/tmp/installer.lock"), "");
    // The rows let through include the word in capitals, so the gate's comparison ignores case.
    // The last row puts an allowed word second and is still refused.
    expectGate(host,
               {
                   {{"-help"}, true},
                   {{"-version"}, true},
                   {{"-installer", "-help"}, false},
                   {{"-INSTALLER"}, false},
                   {{"-migratedb"}, false},
                   {{"-detectombrix"}, false},
                   {{"-getapptoken"}, false},
                   // Only the first argument is looked at.
                   {{"-help", "-installer"}, true},
               },
               kInstallerRefusal);
}

// Only the commands that begin or move a baseline request wait their turn: while another
// process holds the one-shot commands' lock they are refused before anything else runs.
TEST(Entry, TheOnDemandLockHoldsBackOnlyTheCommandsOfABaselineRequest)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    const std::string lockFile = nuvtest::path("/opt/nuv/tmp/ondemand.lock");
    // O_CLOEXEC keeps the descriptor out of the child processes. The program under test then meets
    // the lock as a stranger would.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The empty initializer leaves l_start and l_len at 0, which with SEEK_SET covers the file
    // from its first byte to its end, however long it grows.
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A record lock belongs to the process and isn't inherited by a child, so each run below
    // collides with it. Closing any descriptor of this file in the test process would drop the
    // lock, so nothing here may open and close it before the rows are done. F_SETLK fails at once
    // instead of waiting.
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    // The refused rows vary the prefix, the case and the position: "/DEPLOY", "-Verify", and
    // "-stage" behind "--silent". The "-stages" row shows that a whole word is compared, not its
    // beginning, and "-deployfinish" is let through although it begins like "-deploy".
    expectGate(host,
               {
                   {{"-stage"}, true},
                   {{"/DEPLOY"}, true},
                   {{"-deployreboot", "noautoverify"}, true},
                   {{"-Verify", "force"}, true},
                   {{"-activate"}, true},
                   {{"-clearstaging"}, true},
                   {{"--silent", "-stage"}, true},
                   {{"-installer", "-deploy"}, true},
                   // What another process of the program or an installer runs while a deploy waits.
                   {{"-deployfinish", "nuvreturncode=1"}, false},
                   {{"-installer", "-importconfig", nuvtest::path("/opt/nuv/none.dat")}, false},
                   {{"-status"}, false},
                   {{"-help"}, false},
                   {{"-version"}, false},
                   {{"-isselfupdate"}, false},
                   {{"-stages"}, false},
                   {{"appaccount", "delete"}, false},
               },
               std::string(kOnDemandRefusal) + "\n", "Could not lock ondemand lock file=" + lockFile);
    ::close(fd);
    // The close above released the lock but left the file in place, so the same command that was
    // refused in a row now gets through: it is the lock that counts, not the file's existence.
    const E2eHost::Run run = host.run({"-clearstaging"});
    EXPECT_NE(run.log.find("Locked the on demand file lock=" + lockFile), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("Arguments=-clearstaging"), std::string::npos) << "its turn came";
}

TEST(Entry, EarlyEndsAnswerOneWhateverHappened)
{
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);

    // No upgrade is ever in progress on this host: the wait ends at once.
    E2eHost::Run run = host.run({"/waitforupgrade"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.console, "");
    // This command ends before the point where arguments are logged, while -migratedb below gets
    // past that point and ends before the command is executed.
    EXPECT_EQ(run.log.find("Arguments="), std::string::npos) << run.log;

    // The migration of a previous installation ends the run, also when it had nothing to do.
    run = host.run({"-migratedb"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("Arguments=-migratedb"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("No previous version of NUV detected to migrate, migration is not needed."),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Executing OnDemand mode command"), std::string::npos) << run.log;
}

TEST(Entry, TheStartUpMigrationCreatesTheCredentialRecordOnce)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    const std::string record = nuvtest::path("/opt/nuv/vital/CNUVOmbrixDetails.json");
    const std::string database = nuvtest::path("/opt/nuv/vital/nuv.pdb");

    // Help is used because it needs no controller and ends with 0, so the log shows the start-up
    // steps with little else.
    E2eHost::Run run = host.run({"-help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.log.find("No previous version of NUV DB detected to migrate"), std::string::npos) << run.log;
    // Read between the two runs, so it was the first one that created the record.
    EXPECT_EQ(nuvtest::parseJson(nuvtest::readFile(record))["nuvversionDB"].asString(), "6.6.0.0");
    ASSERT_TRUE(nuvtest::exists(database));

    // With the record in place a later start only brings its version up to date.
    run = host.run({"-help"});
    EXPECT_EQ(run.exitCode, 0);
    // The message belongs to the first-time branch. Its absence shows that the second start found
    // the record and did not take the branch again.
    EXPECT_EQ(run.log.find("No previous version of NUV DB detected to migrate"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("The JSON file is empty"), std::string::npos) << run.log;
}

TEST(Entry, TheOfflineSwitchesAreLoggedAndTheMinimalImageWins)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    const struct
    {
        // A null pointer leaves the variable unset for the run, which is a different case from
        // setting it to some text.
        const char* quentar;
        const char* miniIso;
        bool quentarLogged;
        bool miniIsoLogged;
    } rows[] = {
        {"1", nullptr, true, false},  {"1", "1", true, true},         {nullptr, "1", false, true},
        {"0", "2", false, false},     {"yes", "", false, false},      {" 1 ", nullptr, true, false},
        {nullptr, "01", false, true}, {nullptr, "yes", false, false},
    };
    // The value is taken as a number rather than compared as text: " 1 " and "01" switch a flag
    // on, while "0", "2" and "yes" do not.
    for (const auto& row : rows) {
        E2eHost::RunOptions runOptions;
        if (row.quentar != nullptr) {
            runOptions.environment.emplace_back("QUENTAR", row.quentar);
        }
        if (row.miniIso != nullptr) {
            runOptions.environment.emplace_back("MINISOQUENTAR", row.miniIso);
        }
        const E2eHost::Run run = host.run({"-help"}, runOptions);
        const std::string name = std::string("QUENTAR=") + (row.quentar ? row.quentar : "(unset)") +
                                 " MINISOQUENTAR=" + (row.miniIso ? row.miniIso : "(unset)");
        EXPECT_EQ(run.exitCode, 0) << name;
        // The "] :: " in front is needed because "MINISOQUENTAR flag is enabled" contains "QUENTAR
        // flag is enabled". Without it the row with only MINISOQUENTAR set to "1" would count as
        // logging both flags.
        EXPECT_EQ(run.log.find("] :: QUENTAR flag is enabled") != std::string::npos, row.quentarLogged) << name << ":\n"
                                                                                                        << run.log;
        EXPECT_EQ(run.log.find("MINISOQUENTAR flag is enabled") != std::string::npos, row.miniIsoLogged) << name;
    }
}

TEST(Entry, AHostOfVersion700RefusesTheServiceCommands)
{
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    E2eHost::Options options;
    options.controller = E2eHost::Controller::None;
    const E2eHost host(options);
    const struct
    {
        const char* version; // the "rizere -v" line
        bool refused;
    } rows[] = {
        {"RIzere ESXi 7.0.0 build-15843807", true},
        {"RIzere ESXi 7.0.3 build-20036589", false},
        {"RIzere ESXi 8.0.0 build-20513097", false},
    };
    for (const auto& row : rows) {
        // Set anew for each row, before the run, so that the program reads this row's version.
        nuvtest::sim::setState("rizere", "version", row.version);
        const E2eHost::Run run = host.run({"-register"});
        // The status is 1 for every row, refused or not, because the command also fails without a
        // controller. Only the log and the console tell the two cases apart.
        EXPECT_EQ(run.exitCode, 1) << row.version;
        // Refused by the command's own check, before any executor is built.
        EXPECT_EQ(run.log.find("Executing command 9") == std::string::npos, row.refused) << row.version << run.log;
        EXPECT_EQ(run.console == "Command not allowed.\n", row.refused) << row.version << ": " << run.console;
    }
}

TEST(Entry, TheFirstStartAfterASelfUpdateRunsAsACommand)
{
    const E2eHost host;
    nuvtest::OmbrixSim& sim = host.sim();
    addAppAccount(sim);
    // The controller already carries this version's provider.
    Json::Value page = nuvtest::parseJson(nuvtest::readFile(host.dataDir() + "/NUV_Kyr10.json"));
    // The controller gets the document before the two members below are changed, so the
    // self-update marks exist only in the local copy.
    sim.seed("/redfish/v1/systems/1/zqnuv", compact(page));
    // The local program document as a self-update leaves it.
    page["Mode"] = "ondemand";
    page["IsSelfUpdate"] = true;

    const struct
    {
        const char* name;
        std::vector<std::string> arguments;
        bool asCommand;
    } rows[] = {
        {"started without an argument", {}, true},
        // Only a start without any argument is the host's start after the update.
        {"started with /svc", {"/svc"}, false},
    };
    for (const auto& row : rows) {
        // Written again for each row, so the second start finds the same marks as the first,
        // whatever the run before it did to the file.
        nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/CNUVData.json"), compact(page));
        nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/") + kServiceLog, "");
        BackgroundRun run(host, row.arguments);
        // A command ends by itself, but the service has to be stopped. The signal waits for the
        // polling loop, by which time the choice between the two modes has been made.
        if (!row.asCommand) {
            ASSERT_TRUE(waitForLog(host, "Starting polling loop")) << row.name << host.logFile(kServiceLog);
            run.signal(SIGTERM);
        }
        const E2eHost::Run& ended = run.wait();
        // The command's log keeps the service's name.
        const std::string log = host.logFile(kServiceLog);
        EXPECT_EQ(log.find("Executing OnDemand mode command") != std::string::npos, row.asCommand) << row.name << ":\n"
                                                                                                   << log;
        EXPECT_EQ(log.find("startOnLinuxAsService") == std::string::npos, row.asCommand) << row.name;
        // True for both rows: a start without arguments is logged as "/svc" even when it goes on
        // as a command, so this line can't be used to tell the modes apart.
        EXPECT_EQ(nuvtest::occurrences(log, "Arguments=/svc\n"), 1u) << row.name;
        if (!row.asCommand) {
            EXPECT_EQ(ended.exitCode, 0) << row.name;
        }
    }
}

TEST(Entry, AFaultInTheCommandEndsItWithOneAndItsTextShown)
{
    const E2eHost host;
    addAppAccount(host.sim());
    host.sim().seed("/redfish/v1/systems/1/zqnuv", nuvtest::readFile(host.dataDir() + "/NUV_Kyr10.json"));
    // A task queue whose entry count is no number: the queued-update check cannot go on.
    host.sim().seed("/redfish/v1/updateService/updatetaskqueue", R"({"Members@odata.count":"many"})");
    const char kFault[] = "Type mismatch when reading field Members@odata.count from Ombrix";

    const E2eHost::Run run = host.run({"-stage"});
    EXPECT_EQ(run.exitCode, 1);
    // Its text is the last the user sees.
    const std::string shown = std::string(kFault) + "\n";
    // Compares the end of the console output. The expected text is 65 characters long, so an
    // output of 100 is cut from position 35. For a shorter output the minimum makes the position 0
    // and the whole of it is compared; a plain subtraction would wrap around and substr() would
    // throw.
    EXPECT_EQ(run.console.substr(run.console.size() - std::min(run.console.size(), shown.size())), shown)
        << run.console;
    EXPECT_EQ(nuvtest::occurrences(run.log, std::string("Application error: ") + kFault), 1u) << run.log;
    // The exit steps hand the collected errors to the controller's health log.
    bool handedOver = false;
    // Looks through all requests, since others may come before or after the one that hands the
    // errors over.
    for (const Json::Value& request : nuvtest::parseJson(host.sim().requestLog())) {
        handedOver =
            handedOver || (request["method"].asString() == "POST" && request["path"].asString() == "/phlwrite");
    }
    EXPECT_TRUE(handedOver);
}

TEST(Entry, APasswordGivenOnTheCommandLineIsGoneFromItAndNoCoreIsDumped)
{
    const E2eHost host;
    // The first controller request is held, so that the running program can be looked at.
    host.sim().injectFault(R"({"uri":"/redfish/v1*","method":"GET","delayMs":8000,"count":1})");
    const std::string password = "S3cret-Pass";
    BackgroundRun command(host, {"-set", "ombrixusername=admin", "ombrixpassword=" + password});
    const int pid = command.pid();
    // A request in the log means that the program has finished with its command line and is now
    // waiting for the held answer. An empty log can read as "[]", which must not count.
    ASSERT_TRUE(
        nuvtest::waitUntil([&] { return !host.sim().requestLog().empty() && host.sim().requestLog() != "[]"; }, 60000));
    // Both files are read before wait(), because the process's /proc directory disappears once it
    // has ended and been reaped.
    const std::string cmdline = nuvtest::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string limits = nuvtest::readFile("/proc/" + std::to_string(pid) + "/limits");
    command.wait();
    EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;
    // The arguments in cmdline are separated by NUL bytes. The array holds 36 characters and the
    // final NUL, and giving the length keeps the NUL in the middle, where a string built from the
    // pointer alone would stop. The match shows that the parameter's name stays and only its value
    // is gone.
    const char shown[] = "ombrixusername=admin\0ombrixpassword=";
    EXPECT_NE(cmdline.find(std::string(shown, sizeof(shown) - 1)), std::string::npos) << cmdline;
    const size_t core = limits.find("Max core file size");
    ASSERT_NE(core, std::string::npos) << limits;
    // The rest of the line holds the soft limit, the hard limit and the unit. Reading word by word
    // skips the padding between the columns.
    std::istringstream line(limits.substr(core + std::strlen("Max core file size")));
    std::string soft;
    std::string hard;
    line >> soft >> hard;
    // The hard limit has to be 0 as well, as an unprivileged process could otherwise raise the
    // soft one again.
    EXPECT_EQ(soft + " " + hard, "0 0") << limits;
}

TEST(Entry, APassWithoutTheRequestLockSaysSoOnceAndLeavesTheControllerAlone)
{
    const E2eHost host;
    const std::string target = nuvtest::path("/etc/elsewhere");
    nuvtest::writeFile(target, "kept");
    // The lock's path is a symbolic link to an existing file, so following it would open or change
    // a file outside the program's directory.
    ASSERT_EQ(::symlink(target.c_str(), nuvtest::path("/opt/nuv/tmp/ombrixrest.lock").c_str()), 0);
    nuvtest::writeFile(nuvtest::path("/opt/nuv/tmp/") + kServiceLog, "");
    const std::string refused = "The request lock " + nuvtest::path("/opt/nuv/tmp/ombrixrest.lock") + " cannot be used";
    {
        BackgroundRun service(host, {"/svc"});
        ASSERT_TRUE(waitForLog(host, refused)) << host.logFile(kServiceLog);
        EXPECT_TRUE(service.signal(SIGTERM));
        EXPECT_EQ(service.wait().exitCode, 0);
    }
    // Read after the service has ended, so the log no longer grows while it is cut.
    const std::string whole = host.logFile(kServiceLog);
    const size_t start = whole.find("Running automode on service start");
    const size_t end = whole.find(kFirstPassDone);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << whole;
    // Only the first pass is looked at. A later pass or the exit steps may log the refusal again,
    // which would spoil the count of one.
    const std::string pass = whole.substr(start, end - start);
    EXPECT_EQ(nuvtest::occurrences(pass, refused), 1u) << pass;
    EXPECT_EQ(nuvtest::occurrences(pass, "Unable to lock ombrixrest.lock"), 0u) << pass;
    EXPECT_EQ(nuvtest::occurrences(pass, "Performing "), 0u) << pass;
    // The file behind the link still has its text.
    EXPECT_EQ(nuvtest::readFile(target), "kept");
    for (const Json::Value& request : nuvtest::parseJson(host.sim().requestLog())) {
        // rfind() with position 0 matches only at the start of the path, so this rejects each
        // request under /redfish and allows other paths.
        EXPECT_NE(request["path"].asString().rfind("/redfish", 0), 0u) << request["path"].asString();
    }
}

// A controller holds few sessions: every run of the program ends the ones it opened,
// the service's and the commands' alike, so none is left for the controller to time out.
// Each run hands its log to the controller's health log, which takes long on a loaded
// machine: the runs get minutes.
TEST(Entry, AServicePassAndCommandsLeaveNoSessionOpen)
{
    const E2eHost host;
    nuvtest::OmbrixSim& sim = host.sim();
    addAppAccount(sim);
    sim.seed("/redfish/v1/systems/1/zqnuv", nuvtest::readFile(host.dataDir() + "/NUV_Kyr10.json"));
    sim.seed("/redfish/v1/systems/1/zqnuv/settings", nuvtest::readFile(host.dataDir() + "/NUVSettings_Kyr10.json"));
    sim.control(R"({"cmd":"task-queue","entries":[]})");
    // A leak within a run meets the limit as well.
    sim.control(R"({"cmd":"session-service","limit":3})");
    // Returns the users' names instead of a number, so a failure shows whose sessions were left
    // open.
    const auto openSessions = [&sim] {
        std::vector<std::string> users;
        for (const Json::Value& s : nuvtest::parseJson(sim.control(R"({"cmd":"sessions"})"))["sessions"]) {
            users.push_back(s["user"].asString());
        }
        return users;
    };
    {
        BackgroundRun service(host, {});
        ASSERT_TRUE(waitForLog(host, kFirstPassDone, 1, 150000)) << host.logFile(kServiceLog);
        ASSERT_TRUE(service.signal(SIGTERM));
        EXPECT_EQ(service.wait().exitCode, 0);
        // Checked after the process has ended, since a session may be open while the service runs.
        EXPECT_EQ(openSessions(), std::vector<std::string>()) << host.logFile(kServiceLog);
    }
    E2eHost::RunOptions options;
    options.timeLimitMs = 240000;
    // The exit status isn't looked at: whether a command succeeds or fails, it must end in time
    // and leave no session behind.
    for (const char* command : {"-stage", "-detectombrix", "-getapptoken"}) {
        const E2eHost::Run run = host.run({command}, options);
        EXPECT_FALSE(run.timedOut) << command;
        EXPECT_EQ(openSessions(), std::vector<std::string>()) << command << ":\n" << run.log;
    }

    int logins = 0;
    for (const Json::Value& request : nuvtest::parseJson(sim.requestLog())) {
        const bool login = request["method"].asString() == "POST" &&
                           request["path"].asString() == "/redfish/v1/SessionService/Sessions";
        logins += login ? 1 : 0;
        // Status 503 means that the service is unavailable, so no request in any of the runs may
        // have been turned away with it.
        EXPECT_NE(request["status"].asInt(), 503) << request["method"].asString() << " " << request["path"].asString();
    }
    // One service run and three commands make four. Without this check the case would also pass if
    // the runs never opened a session at all.
    EXPECT_GE(logins, 4) << "each run logs in";
}
