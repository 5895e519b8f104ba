// A one-at-a-time command on a host where no lock can be taken at "ondemand.lock": the
// built program refuses it as it refuses a second instance, before anything of it runs.
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

TEST(OneAtATimeLock, ALockThatCannotBeTakenRefusesTheCommand)
{
    // A host where the clear would otherwise run and empty the staging directory.
    const reportingtest::StatusHost host;
    host.seedPages(R"({"RequestStatus":"StageFailed"})");
    const std::string lock = nuvtest::path("/opt/nuv/tmp/ondemand.lock");
    const std::string staging = nuvtest::path("/opt/nuv/tmp/stagingdirectory");
    enum Kind { Directory, Fifo, DanglingLink };
    const struct
    {
        const char* name;
        Kind kind;
    } rows[] = {{"a directory", Directory}, {"a FIFO", Fifo}, {"a dangling link", DanglingLink}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // What a clear would take away.
        nuvtest::writeFile(staging + "/.nuvstaging", "");
        nuvtest::writeFile(staging + "/a.rpm", "staged");
        switch (row.kind) {
        case Directory:
            nuvtest::makeDirs(lock);
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
            break;
        case DanglingLink:
            ASSERT_EQ(::symlink((nuvtest::root() + "/nowhere").c_str(), lock.c_str()), 0);
            break;
        }
        const nuvtest::E2eHost::Run run = host.host().run({"-clearstaging"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.console, "Unable to create " + lock + " file\n");
        EXPECT_EQ(run.log.find("Arguments="), std::string::npos) << run.log;
        EXPECT_EQ(nuvtest::readFile(staging + "/a.rpm"), "staged") << "nothing was cleared";
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/nowhere")) << "nothing made through the link";
        if (row.kind == Directory) {
            ASSERT_EQ(::rmdir(lock.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(lock.c_str()), 0);
        }
    }
}
