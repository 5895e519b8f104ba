// "nuv -importconfig" end to end on what stands at the administrator's path when it is no
// configuration file to read: a file whose read fails, a device, a FIFO, a huge file.
#include "nuvtest.h"
#include "statushost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>

// Each is a read failure: nothing applied, the run fails at once, whatever the open or a
// read would wait for or never end, and however much a file holds.
TEST(ImportSources, WhatIsNoReadableFileIsAReadFailure)
{
    const reportingtest::StatusHost host;
    const std::string fifo = nuvtest::root() + "/settings.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Comments alone, each line well-formed: only the whole is too much.
    const std::string large = nuvtest::root() + "/large.dat";
    std::string comments;
    while (comments.size() <= 16u * 1024 * 1024) {
        comments += "# a comment line of a generated file\n";
    }
    nuvtest::writeFile(large, comments);
    const struct
    {
        const char* name;
        std::string path; // as the administrator types it
    } rows[] = {
        {"a file whose read fails", "/proc/self/mem"},
        {"a character device", "/dev/zero"},
        {"a FIFO", fifo},
        {"a file over 16 MiB", large},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        host.seedPages(R"({"RequestStatus":"Idle"})");
        const std::string backup = nuvtest::path("/opt/nuv/vital/backup_cfg.dat");
        (void)std::remove(backup.c_str());
        nuvtest::E2eHost::RunOptions options;
        options.timeLimitMs = 180000;
        const nuvtest::E2eHost::Run run = host.host().run({"-importconfig", row.path}, options);
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1) << run.console;
        EXPECT_EQ(run.console, "Importing configuration settings\nError while reading config file " + row.path + "\n");
        EXPECT_NE(run.log.find("File read operation failed"), std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("imported successfully"), std::string::npos);
        EXPECT_FALSE(nuvtest::exists(backup)) << "no set ran, so no backup was written";
    }
}
