// The import from the bundle image in process: the image presented through the simulated
// controller's virtual media and mounted by the host (FUSE), the configuration file found
// in its package tree, read, handed to a set companion that records it, and the image
// ejected again. The whole road through the set executor runs end to end in
// test_importcommand.cpp.
#include "cimportconfigfromwpkcommandexecutor.h"
#include "importtest.h"
#include "stagingtest.h"

#include "jsontext.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using importtest::entries;
using importtest::RecordingSet;
using stagingtest::q;

namespace {

const char kConf[] = "packages/zqnuv-1.0.1-7.linux.x86_64_conf/nuv_cfg.dat";
const char kGood[] = "# the bundle's settings\n[<MODE>]\nautodeploy\n[<POLLINGINTERVALINMINUTES>]\n30\n";

class ImportFromImage : public stagingtest::StagingTest
{
protected:
    // The executor as the factory builds it (quiet), the settings naming the image.
    int run(const std::string& image, const char* state, bool selfUpdate, int answer, std::string& printed)
    {
        start(std::string(R"({"IsSelfUpdate":)") + (selfUpdate ? "true" : "false") + "}",
              R"({"RequestStatus":")" + std::string(state) + R"(","UriBaseline":")" + image + R"("})");
        m_set.reset(new RecordingSet(answer));
        CImportConfigFromWPKCommandExecutor executor(false, true, &facade(), &adapter(), &controllerSide(),
                                                     HIntentList(), m_set);
        newRequests();
        m_syslog.clear();
        int result = -1;
        printed = nuvtest::captureStdout([&] { result = executor.execute(); });
        return result;
    }
    RecordingSet& set() { return *static_cast<RecordingSet*>(m_set.data()); }
    // Requests to the DVD device since the last run.
    int dvdRequests()
    {
        int n = 0;
        for (const Json::Value& entry : newRequests()) {
            n += entry["path"].asString().find("VirtualMedia") != std::string::npos ? 1 : 0;
        }
        return n;
    }

    CCommandExecutorSharedPtr m_set;
};

} // namespace

// Only a self-update that is installing imports from the image; nothing is inserted
// otherwise.
TEST_F(ImportFromImage, OnlyAnInstallingSelfUpdateImports)
{
    const std::string image = makeImage("state.iso", {{kConf, kGood}});
    present(R"("mountPoint":"mnt/cd")");
    struct Row
    {
        const char* state;
        bool selfUpdate;
    } rows[] = {{"Installing", false}, {"Staged", true}, {"Idle", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.state) + (row.selfUpdate ? " self-update" : ""));
        std::string printed;
        EXPECT_EQ(run(image, row.state, row.selfUpdate, 0, printed), 1);
        EXPECT_EQ(printed, "") << "the factory builds it quiet";
        EXPECT_TRUE(
            logged("Current deploy status is " + std::string(row.state) + ". ImportConfig command is not allowed"));
        EXPECT_EQ(set().m_runs, 0);
        EXPECT_EQ(dvdRequests(), 0);
    }
}

// The file of the program's configuration directory in the first package tree is read
// and applied; whatever is found, the image is ejected and a missing or unreadable file
// leaves the answer at 0.
TEST_F(ImportFromImage, TheBundlesConfigurationFileIsReadAndTheImageEjected)
{
    if (!canMount()) {
        GTEST_SKIP() << "no /dev/fuse: the host cannot mount the image";
    }
    const std::string internal = "[<REQUESTSTATUS>]\nIdle\n[<ISSELFUPDATE>]\nfalse\n[<SAVELOGS>]\ntrue\n";
    struct Row
    {
        const char* name;
        std::map<std::string, std::string> files;
        int answer;
        int result;
        std::string handed;
        const char* logs;
        bool runs = true;
    } rows[] = {
        {"a good image",
         {{kConf, kGood}},
         0,
         0,
         "MODE=autodeploy|POLLINGINTERVALINMINUTES=30",
         "Configuration settings imported successfully and will take effect during stage/deploy operation"},
        {"the companion refuses",
         {{kConf, kGood}},
         15,
         15,
         "MODE=autodeploy|POLLINGINTERVALINMINUTES=30",
         "Failed to import configuration settings"},
        {"the tree under zq",
         {{"zq/swpackages/ZQNUV-1.0.1-7.Linux.x86_64_conf/nuv_cfg.dat", kGood}},
         0,
         0,
         "MODE=autodeploy|POLLINGINTERVALINMINUTES=30",
         "Dismounting ISO"},
        {"both trees: packages only",
         {{"packages/other.rpm", "x"}, {"zq/swpackages/zqnuv-1.0.1-7.linux.x86_64_conf/nuv_cfg.dat", kGood}},
         0,
         0,
         "",
         "Config file  does not exist in WPK",
         false},
        {"no configuration directory",
         {{"packages/other.rpm", "x"}},
         0,
         0,
         "",
         "Config file  does not exist in WPK",
         false},
        {"a directory without the file",
         {{"packages/zqnuv-1.0.1-7.linux.x86_64_conf/other.dat", "x"}},
         0,
         0,
         "",
         "x86_64_conf/nuv_cfg.dat does not",
         false},
        {"two matching directories",
         {{"packages/zqnuv-1.0.1-9.linux.x86_64_conf/nuv_cfg.dat", "[<MODE>]\nondemand\n"},
          {"packages/ZQNUV-1.0.1-10.LINUX.X86_64_CONF/nuv_cfg.dat", "[<MODE>]\nautostage\n"}},
         0,
         0,
         "MODE=autostage",
         "Configuration settings imported successfully"},
        {"internal keys",
         {{kConf, internal}},
         0,
         0,
         "REQUESTSTATUS=Idle|ISSELFUPDATE=false|SAVELOGS=true",
         "Configuration settings imported successfully"},
        {"only comments", {{kConf, "# nothing here\n"}}, 0, 0, "", "Importing configuration settings"},
        {"a rejected file",
         {{kConf, "[<MODE>]\nautostage\nondemand\n"}},
         0,
         0,
         "",
         "Error while reading config file",
         false},
    };
    present(R"("mountPoint":"mnt/cd")");
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string image = makeImage("bundle" + std::to_string(++number) + ".iso", row.files);
        std::string printed;
        EXPECT_EQ(run(image, "installing", true, row.answer, printed), row.result);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(set().m_runs, row.runs ? 1 : 0);
        EXPECT_EQ(entries(set().m_handed), row.handed);
        EXPECT_TRUE(logged(row.logs)) << logText();
        EXPECT_TRUE(logged("Dismounting ISO"));
        EXPECT_FALSE(logged("Dismounting ISO failed"));
        EXPECT_FALSE(dvdInserted());
    }
}

// A value check of the file prints its refusal on the console although the executor is
// quiet; nothing of the file is applied and the answer stays 0.
TEST_F(ImportFromImage, AValueCheckOfTheFilePrintsOnTheConsole)
{
    if (!canMount()) {
        GTEST_SKIP() << "no /dev/fuse: the host cannot mount the image";
    }
    const std::string image =
        makeImage("range.iso", {{kConf, "[<MODE>]\nautostage\n[<POLLINGINTERVALINMINUTES>]\n1\n"}});
    present(R"("mountPoint":"mnt/cd")");
    std::string printed;
    EXPECT_EQ(run(image, "Installing", true, 0, printed), 0);
    EXPECT_EQ(printed, "Invalid options: Value given is out of range (2-1440)\n");
    EXPECT_EQ(set().m_runs, 0);
    EXPECT_FALSE(dvdInserted());
}

// A busy virtual media or an image the host never shows ends the command before anything
// is read; a failed eject after an import changes nothing of the answer.
TEST_F(ImportFromImage, MountAndEjectFailures)
{
    const std::string image = makeImage("fail.iso", {{kConf, kGood}});
    {
        control(R"({"cmd":"virtual-media-limit","connections":0})");
        present(R"("mountPoint":"mnt/cd")");
        std::string printed;
        EXPECT_EQ(run(image, "Installing", true, 0, printed), 29);
        EXPECT_TRUE(logged("Unable to mount WPK because Ombrix virtual media is busy")) << logText();
        EXPECT_FALSE(logged("Dismounting ISO"));
        EXPECT_EQ(set().m_runs, 0);
        control(R"({"cmd":"virtual-media-limit","connections":null})");
    }
    {
        present("");
        std::string printed;
        EXPECT_EQ(run(image, "Installing", true, 0, printed), 1);
        EXPECT_TRUE(logged("[ERROR]") && logged("Unable to mount WPK")) << logText();
        EXPECT_FALSE(logged("because Ombrix virtual media is busy"));
        EXPECT_FALSE(logged("Dismounting ISO"));
    }
    if (!canMount()) {
        std::cout << "skipped without /dev/fuse: the failed eject\n";
        return;
    }
    present(R"("mountPoint":"mnt/cd")");
    // The insertion goes through, every eject after it fails.
    control(std::string(R"({"cmd":"fault","uri":")") + kDvd + R"(","method":"PATCH","skip":1,"status":500})");
    std::string printed;
    EXPECT_EQ(run(image, "Installing", true, 0, printed), 0);
    EXPECT_EQ(set().m_runs, 1);
    EXPECT_TRUE(logged("Dismounting ISO failed")) << logText();
    control(R"({"cmd":"clear-faults"})");
}

// The configuration file's place, by the rules of the package tree, without an image.
TEST_F(ImportFromImage, TheConfigurationFileIsFoundInTheFirstPackageTree)
{
    const std::string first = nuvtest::path("/m1");
    const std::string second = nuvtest::path("/m2");
    nuvtest::makeDirs(first + "/other");
    nuvtest::makeDirs(second + "/zq/swpackages/zqnuv-1.0.1-3.linux.x86_64_conf");
    nuvtest::makeDirs(second + "/zq/swpackages/zqnuv-1.0.1-3.linux.x86_64_conf.old");
    nuvtest::makeDirs(second + "/zq/swpackages/zqnuv-1.0.2-3.linux.x86_64_conf");
    EXPECT_EQ(CImportConfigFromWPKCommandExecutor::findConfigFile({q(first), q(second)}).toStdString(),
              second + "/zq/swpackages/zqnuv-1.0.1-3.linux.x86_64_conf/nuv_cfg.dat");
    EXPECT_EQ(CImportConfigFromWPKCommandExecutor::findConfigFile({q(first)}), QString());
    EXPECT_EQ(CImportConfigFromWPKCommandExecutor::findConfigFile({}), QString());
}
