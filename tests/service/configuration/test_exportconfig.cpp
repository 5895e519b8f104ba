// "nuv -exportconfig [file]" end to end over the virtual NIC: the summary the
// administrator reads, the exit status and the file's bytes.
#include "frozendirectory.h"
#include "golden.h"
#include "jsontext.h"
#include "nuvtest.h"
#include "statushost.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using reportingtest::StatusHost;

namespace {

std::string goldenPath(const std::string& name)
{
    return "tests/service/configuration/golden/" + name;
}

const char kSettings[] = R"({"RequestStatus":"Idle","UriBaseline":"https://admin:Pa55@depot.example/b1.iso",
  "InstallationOptions":{"Downgrade":false,"Rewrite":true,"FirmwareOnly":false,"SoftwareOnly":false},
  "RebootOptions":{"Action":"IfNeeded","RebootMessage":"","DelaySeconds":300}})";

} // namespace

TEST(ExportConfig, TheNamedFileHoldsTheSettingsAndTheSummaryShowsThem)
{
    StatusHost host;
    host.seedPages(kSettings, R"({"IsSelfUpdate":false})");
    const std::string file = nuvtest::path("/opt/nuv/tmp/exports/nuv.cfg");
    const auto run = host.host().run({"-exportconfig", file});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("export-named.txt"), run.console));
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("export-named.dat"), nuvtest::readFile(file)));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/stagingdirectory/ExportedSystemInventoryData.json")));
}

// During a self-update a user export carries the state block, with the baseline address
// masked, and exports the inventory into the staging directory.
TEST(ExportConfig, ASelfUpdateAddsTheStateBlockAndTheInventory)
{
    StatusHost host;
    host.seedPages(kSettings, R"({"IsSelfUpdate":true,"ServiceVersion":"6.6.0.0"})");
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/stagingdirectory"));
    const std::string file = nuvtest::path("/opt/nuv/tmp/nuv.cfg");
    const auto run = host.host().run({"-exportconfig", file});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("export-selfupdate.dat"), nuvtest::readFile(file)));
    EXPECT_EQ(nuvtest::readFile(file).find("Pa55"), std::string::npos);
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/opt/nuv/tmp/stagingdirectory/ExportedSystemInventoryData.json")));
}

// A name that is a link writes the file it points to, which keeps its mode; the link stays.
TEST(ExportConfig, ALinkedNameWritesTheFileItPointsTo)
{
    StatusHost host;
    host.seedPages(kSettings, R"({"IsSelfUpdate":false})");
    const std::string target = nuvtest::path("/home/admin/nuv.cfg");
    const std::string link = nuvtest::path("/opt/nuv/tmp/exports/link.dat");
    nuvtest::writeFile(target, "old settings\n", 0640);
    nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp/exports"));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const auto run = host.host().run({"-exportconfig", link});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    struct stat info = {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
    EXPECT_TRUE(nuvtest::matchesGolden(goldenPath("export-named.dat"), nuvtest::readFile(target)));
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ExportConfig, WithoutANameTheFileGoesBesideTheProgram)
{
    StatusHost host;
    host.seedPages(kSettings);
    const auto run = host.host().run({"-exportconfig"});
    EXPECT_EQ(run.exitCode, 0) << run.console;
    const QRegularExpression pattern(
        QStringLiteral("\nExported to (\\S*/opt/nuv/bin/NuvarroToolsConfiguration_\\d\\d-\\d\\d-\\d{4}_\\d\\d-\\d\\d-"
                       "\\d\\d\\.dat) successfully\n$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromStdString(run.console));
    ASSERT_TRUE(match.hasMatch()) << run.console;
    EXPECT_TRUE(nuvtest::exists(match.captured(1).toStdString()));
}

TEST(ExportConfig, AFileThatCannotBeWrittenFailsWithoutASummary)
{
    StatusHost host;
    host.seedPages(kSettings);
    const std::string directory = nuvtest::path("/opt/nuv/tmp/locked");
    nuvtest::makeDirs(directory);
    nuvtest::FrozenDirectory frozen(directory);
    if (!frozen.frozen()) {
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    }
    const auto run = host.host().run({"-exportconfig", directory + "/nuv.cfg"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(nuvtest::withRootPlaceholder(run.console),
              "Failed to export: Unable to create @ROOT@/opt/nuv/tmp/locked/nuv.cfg file\n");
}
