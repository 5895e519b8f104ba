// The built program run the way an administrator runs it: a separate process, installed
// as "bin/nuv" beside its "data" directory, against the host-tool stand-ins.
#include "nuvtest.h"
#include "simhost.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct ProgramRun
{
    int exitCode = -1;
    std::string out;
};

// Copies the built program to <root>/opt/nuv/bin with the given hostsupport.json beside
// it, and makes the work directory, as the installer does.
std::string install(const std::string& hostSupport)
{
    const std::string bin = nuvtest::path("/opt/nuv/bin");
    nuvtest::makeDirs(bin);
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
    std::filesystem::copy_file(nuvtest::binDir() + "/nuv", bin + "/nuv");
    nuvtest::writeFile(nuvtest::path("/opt/nuv/data/hostsupport.json"), hostSupport);
    return bin + "/nuv";
}

ProgramRun runProgram(const std::string& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString(program), arguments);
    ProgramRun run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = process.readAll().toStdString();
    return run;
}

const char kControllerLine[] = "0000:07:00.1 abcd:1234 abcd:0001 V/    /    A V zqombrix     Management controller\n";
const char kNotSupported[] = "NUV is not supported on pre-Kyr10(Kyr9/Kyr8) systems.\n";

} // namespace

TEST(Program, ReadsTheHostSettingsBesideItself)
{
    nuvtest::sim::ScopedSimPath path;
    nuvtest::sim::setState("lspci", "devices", kControllerLine);
    struct Row
    {
        const char* name;
        std::string hostSupport;
        const char* output;
    } rows[] = {
        {"controller named by the settings", R"({"SupportedControllerPattern": "\\babcd:1234\\s+abcd:0001\\b"})",
         "The command -version is not available in this build of nuv.\n"},
        {"default settings", nuvtest::readFile(nuvtest::sourceDir() + "/data/hostsupport.json"), kNotSupported},
    };
    for (const Row& row : rows) {
        std::filesystem::remove_all(nuvtest::path("/opt/nuv"));
        const ProgramRun run = runProgram(install(row.hostSupport), {QStringLiteral("-version")});
        EXPECT_EQ(run.exitCode, 1) << row.name;
        EXPECT_EQ(run.out, row.output) << row.name;
        // An unsupported server ends the run before the logger starts.
        EXPECT_EQ(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/nuv_1.log")), row.output != kNotSupported) << row.name;
    }
    EXPECT_EQ(nuvtest::sim::calls("lspci").size(), 2u);
}
