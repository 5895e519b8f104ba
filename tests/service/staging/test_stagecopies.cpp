// The stage's copies out of an image's package tree into the staging directory, on real
// files in the case's root: the update manager after its room check, the components with
// their signature files, configuration directories and bundle description, and the
// program's own package; the end states they write land on the simulated controller.
#include "stagingtest.h"

#include "cclock.h"
#include "cglobal.h"
#include "jsontext.h"
#include "namespacename.h"
#include "serversupport.h"

#include <QFileInfo>

#include <filesystem>
#include <limits>

using controllertest::kSettingsPage;
using facadetest::listText;
using facadetest::padded;
using stagingtest::q;
using stagingtest::s;

namespace fs = std::filesystem;

namespace {

// Runs the stage executor's copy steps on small image trees and compares the answer, the staged
// files, the printed text and the state on the controller's settings page. The fixture starts a
// simulated controller in state "Staging"; the executor reaches it through the facade and adapter,
// and state() and additional() read back what it wrote. A name already staged can fail a copy, so
// the table cases that copy rebuild the image and empty the staging directory before each row. The
// cases on the time budget, retry pause, addresses and paths call static functions and need no
// executor. This prefix starts the message ids expected in additional().
const std::string kId = "NUV.6.6.0.";

// The stage executor with the facade's controller adapter (the direct deploy's settings).
class CopyingStage : public CStageCommandExecutor
{
public:
    // The command executor and the security utility are handed over as empty shared pointers; a
    // case supplies only the facade and the adapter.
    CopyingStage(CNUVMetadataInterface* facade, CRVXAdapter* adapter)
        : CStageCommandExecutor(false, false, adapter, facade, CCommandExecutorSharedPtr(), CSecurityUtilitySharedPtr(),
                                false, false)
    {
    }
};

class StageCopies : public stagingtest::StagingTest
{
protected:
    void SetUp() override
    {
        StagingTest::SetUp();
        installDataFiles();
        // The page starts in "Staging", so a case can tell a state the executor wrote from one it
        // left alone.
        start(R"({"OperationRequestor":"OS Administrator"})", R"({"RequestStatus":"Staging"})");
        nuvtest::makeDirs(staging);
        gStagingStopwatch.start();
    }

    // The update manager's tree of an image, debranded or of the older naming.
    void updateManagerTree(bool debranded)
    {
        // Only the two x64 programs take the prefix: the older naming gives x64/zqxup_bin_x64, the
        // debranded one x64/xup_bin_x64. The version text file changes its name too, and only the
        // debranded tree has the rest and tunldriver directories.
        const std::string zq = debranded ? "" : "zq";
        // readme.txt and x64/unlisted.bin are on no copy list; they are here to show that the copy
        // goes by its lists and not by directory.
        for (const std::string& file :
             {std::string("gatherlogs.sh"), std::string("zqoncfg"),
              std::string(debranded ? "xup810_b25.txt" : "xup760_b12.txt"), std::string("dorapi_en.qm"),
              std::string("masterdependency.xml"), std::string("readme.txt"), "x64/" + zq + "xup_bin_x64",
              "x64/" + zq + "xup_service_x64", std::string("x64/libzqoncfg64.so"), std::string("x64/unlisted.bin"),
              std::string("assets/XUPRegistryEN.json"), std::string("assets/signature/xup_linux64.compsig")}) {
            // Each file holds its own relative path as content, so a test can write an identical
            // file or tell which one arrived.
            nuvtest::writeFile(source + "/" + file, file);
        }
        if (debranded) {
            for (const char* file : {"x64/rest/ombrixrest", "x64/rest/conf/redfish.conf", "x64/rest/unlisted",
                                     "x64/tunldriver/a.ko", "x64/tunldriver/sub/b.ko"}) {
                nuvtest::writeFile(source + "/" + file, file);
            }
        }
    }
    // The df stand-in first on the path: that many 1024-byte blocks free; empty: df fails.
    void freeBlocks(const std::string& blocks)
    {
        const std::string dir = nuvtest::root() + "/dfbin";
        nuvtest::writeFile(dir + "/df",
                           blocks.empty() ? "#!/bin/sh\nexit 1\n"
                                          : "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted "
                                            "on'\necho \"stand-in 99999999 0 " +
                                                blocks + " 0% /\"\n",
                           0755);
        // Dropped in a step of its own: reset(new ...) builds the new object before it destroys
        // the old one, so the old override's destructor would otherwise run after PATH had been
        // set again.
        m_dfPath.reset();
        m_dfPath.reset(new nuvtest::ScopedEnv("PATH", (dir + ":" + std::getenv("PATH")).c_str()));
    }
    // True for directories as well as files, which the rows naming x64 or x64/rest rely on.
    bool staged(const std::string& file) const { return fs::exists(staging + "/" + file); }
    bool executable(const std::string& file) const
    {
        return QFileInfo(q(staging + "/" + file)).permissions().testFlag(QFileDevice::ExeOwner);
    }
    // Reads the page anew on each call, so it shows what the last step left on the controller.
    std::string state() { return page(kSettingsPage)["RequestStatus"].asString(); }
    std::string additional() { return listText(page(kSettingsPage)["AdditionalMessageIDs"]); }

    // Both paths are set when the fixture is constructed, before SetUp, so the case's root must be
    // known by then.
    const std::string source = nuvtest::root() + "/image/packages";
    const std::string staging = nuvtest::root() + "/tmp/stagingdirectory";
    nuvtest::ScopedServerSupport m_supported{true};
    // Held by pointer so that freeBlocks can replace the override within a case; it goes with the
    // fixture at the latest.
    std::unique_ptr<nuvtest::ScopedEnv> m_dfPath;
};

} // namespace

TEST_F(StageCopies, TheUpdateManagerIsCopiedByItsListsAndANameAlreadyStagedFailsItsCopy)
{
    // The rows show the order of the copy. Without x64, gatherlogs.sh is staged and the catalogue
    // is not, so the listed programs come first and a failure there ends the copy. Without the
    // rest tree the catalogue is staged, so it comes before that tree.
    const struct Row
    {
        const char* what;
        bool debranded;
        std::vector<std::string> removed; // from the image
        std::vector<std::string> present; // in the staging directory before
        // 0 is success. 1 is a failed program copy that leaves the state at "Staging"; 45 goes
        // with "StageFailed" on the page. Missing signature files or a catalogue already staged
        // don't change the 0.
        int answer;
        // Relative to the staging directory, not the image: files from assets and assets/signature
        // land in its root, while x64 keeps its subdirectories.
        std::vector<std::string> staged;
        // dorapi_en.qm and x64/tunldriver are in the image but belong to copyRemainingXupFiles, so
        // this step must leave them out.
        std::vector<std::string> absent;
        const char* state;
    } rows[] = {
        {"debranded",
         true,
         {},
         {},
         0,
         {"gatherlogs.sh", "zqoncfg", "xup810_b25.txt", "x64/xup_bin_x64", "x64/xup_service_x64", "x64/libzqoncfg64.so",
          "xup_linux64.compsig", "x64/rest/ombrixrest", "x64/rest/conf/redfish.conf", "XUPRegistryEN.json"},
         {"readme.txt", "x64/unlisted.bin", "x64/rest/unlisted", "dorapi_en.qm", "x64/tunldriver"},
         "Staging"},
        {"the older naming", false, {}, {}, 0, {"xup760_b12.txt", "x64/zqxup_bin_x64"}, {"x64/rest"}, "Staging"},
        {"no x64", true, {"x64"}, {}, 1, {"gatherlogs.sh"}, {"x64/xup_bin_x64", "XUPRegistryEN.json"}, "Staging"},
        {"no rest tree", true, {"x64/rest"}, {}, 45, {"x64/xup_bin_x64", "XUPRegistryEN.json"}, {}, "StageFailed"},
        {"no signature files", true, {"assets/signature"}, {}, 0, {"x64/rest/ombrixrest"}, {}, "Staging"},
        {"a program already staged", true, {}, {"gatherlogs.sh"}, 1, {}, {"x64"}, "Staging"},
        {"the catalogue already staged", true, {}, {"XUPRegistryEN.json"}, 0, {"x64/rest/ombrixrest"}, {}, "Staging"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        nuvtest::makeDirs(staging);
        updateManagerTree(row.debranded);
        for (const std::string& gone : row.removed) {
            fs::remove_all(source + "/" + gone);
        }
        for (const std::string& there : row.present) {
            nuvtest::writeFile(staging + "/" + there, "before");
        }
        // Puts the state back, as a row that ended in "StageFailed" would otherwise pass it on to
        // the next.
        patchPage(kSettingsPage, R"({"RequestStatus":"Staging"})");
        CopyingStage stage(&facade(), controllerSide().adapter());
        // No row expects -1, so a copy that never ran can't pass for one.
        int answer = -1;
        const std::string printed = nuvtest::captureStdout([&] {
            answer = stage.copyXupFiles(q(source), q(staging), row.debranded,
                                        CStageCommandExecutor::programFileList(row.debranded),
                                        CStageCommandExecutor::restFileList(row.debranded));
        });
        EXPECT_EQ(answer, row.answer) << logText();
        for (const std::string& file : row.staged) {
            EXPECT_TRUE(staged(file)) << file;
        }
        for (const std::string& file : row.absent) {
            EXPECT_FALSE(staged(file)) << file;
        }
        EXPECT_EQ(state(), row.state);
        if (row.answer != 45) {
            EXPECT_EQ(additional(), padded(kId + "CopyingRequiredFiles", 1));
        }
        // The library counts too: on success the owner's execute bit is expected on the shared
        // object as well as on the script.
        if (row.answer == 0) {
            EXPECT_TRUE(executable("gatherlogs.sh") && executable("x64/libzqoncfg64.so"));
        }
        // rfind with position 0 can only match at the very start, so this tests that the output
        // begins with the line.
        EXPECT_EQ(printed.rfind("Copying XUP files to " + staging + "...\n", 0), 0u) << printed;
        if (row.answer == 45) {
            EXPECT_NE(printed.find("ombrixrest files could not be copied to staging directory; Staging Failed"),
                      std::string::npos);
        }
    }
    // The log isn't cleared between rows, so this holds if any row wrote the message; the row with
    // the catalogue already staged is there for it.
    EXPECT_TRUE(logged("Copying XUP message catalogue to staging directory failed"));
}

// The stage copies the message catalogue before the update manager; the update manager's
// copy of it then fails at once, with nothing that its two pauses could change.
TEST_F(StageCopies, TheCatalogueTheStageCopiedFailsItsSecondCopyWithoutPauses)
{
    const struct Row
    {
        const char* what;
        const char* staged; // the catalogue in the staging directory before; null: the image's
        // The time must be at least this and less than the next field. An identical catalogue has
        // to finish below 4000 ms, while a different one must take 4000 ms or more because of the
        // pauses; its upper limit is only a wide bound.
        qint64 atLeastMs;
        qint64 belowMs;
    } rows[] = {
        {"the image's catalogue", nullptr, 0, 4000},
        {"another file of that name", "before", 4000, 1000000},
    };
    // Program time runs slowly enough here that the copies themselves count for little.
    const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "5");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        nuvtest::makeDirs(staging);
        updateManagerTree(true);
        const std::string catalogue = staging + "/XUPRegistryEN.json";
        // The second text is just what updateManagerTree writes into the image's catalogue, so
        // that row stages a byte-identical file.
        nuvtest::writeFile(catalogue, row.staged != nullptr ? row.staged : "assets/XUPRegistryEN.json");
        // Both rows expect the same message, so the log is emptied to make each row produce its
        // own.
        m_syslog.clear();
        CopyingStage stage(&facade(), controllerSide().adapter());
        CStopwatch took;
        took.start();
        int answer = -1;
        (void)nuvtest::captureStdout([&] {
            answer = stage.copyXupFiles(q(source), q(staging), true, CStageCommandExecutor::programFileList(true),
                                        CStageCommandExecutor::restFileList(true));
        });
        // Read before the checks, so that their work isn't counted as copying time.
        const qint64 ms = took.elapsedMs();
        EXPECT_EQ(answer, 0) << logText();
        EXPECT_GE(ms, row.atLeastMs);
        EXPECT_LT(ms, row.belowMs);
        EXPECT_TRUE(logged("Copying XUP message catalogue to staging directory failed"));
        // Whatever was staged first stays: "before" is not overwritten, even after the pauses.
        EXPECT_EQ(nuvtest::readFile(catalogue), row.staged != nullptr ? row.staged : "assets/XUPRegistryEN.json");
    }
}

TEST_F(StageCopies, TheRestOfTheUpdateManagerFollowsItsChecks)
{
    // An extra file that can't be copied gives 1 and leaves the state alone; a missing driver tree
    // gives 45 and "StageFailed". In that row dorapi_en.qm is staged, so the extras are copied
    // before the drivers. The older naming has no driver tree and still answers 0.
    const struct Row
    {
        const char* what;
        bool debranded;
        const char* removed;
        const char* present;
        int answer;
        std::vector<std::string> staged;
        const char* state;
    } rows[] = {
        {"debranded",
         true,
         nullptr,
         nullptr,
         0,
         {"dorapi_en.qm", "masterdependency.xml", "x64/tunldriver/a.ko", "x64/tunldriver/sub/b.ko"},
         "Staging"},
        {"the older naming", false, nullptr, nullptr, 0, {"dorapi_en.qm"}, "Staging"},
        {"no tunl driver tree", true, "x64/tunldriver", nullptr, 45, {"dorapi_en.qm"}, "StageFailed"},
        {"an extra already staged", true, nullptr, "dorapi_en.qm", 1, {}, "Staging"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        // The x64 directory is made beforehand because this step follows copyXupFiles, which
        // stages files into it.
        nuvtest::makeDirs(staging + "/x64");
        updateManagerTree(row.debranded);
        if (row.removed != nullptr) {
            fs::remove_all(source + "/" + row.removed);
        }
        if (row.present != nullptr) {
            nuvtest::writeFile(staging + "/" + row.present, "before");
        }
        patchPage(kSettingsPage, R"({"RequestStatus":"Staging"})");
        CopyingStage stage(&facade(), controllerSide().adapter());
        int answer = -1;
        const std::string printed = nuvtest::captureStdout([&] {
            answer = stage.copyRemainingXupFiles(q(source), q(staging), row.debranded,
                                                 CStageCommandExecutor::extraFileList());
        });
        EXPECT_EQ(answer, row.answer) << logText();
        for (const std::string& file : row.staged) {
            EXPECT_TRUE(staged(file) && executable(file)) << file;
        }
        EXPECT_EQ(state(), row.state);
        // The whole output is compared: nothing is printed on success, nor when an extra file
        // fails with 1.
        EXPECT_EQ(printed,
                  row.answer == 45 ? "tunl drivers could not be copied to staging directory; Staging Failed\n" : "");
    }
}

TEST_F(StageCopies, RoomChecksCountTwiceTheFilesAndPassWhenTheFreeSpaceIsUnknown)
{
    // 256 bytes matching the update manager's lists, one of them deep below the root:
    // twice that and 1,000,000,000 bytes are exactly 976,563 blocks.
    nuvtest::writeFile(source + "/gatherlogs.sh", std::string(200, 'g'));
    // Lies two directories down to show that the count searches the tree; without these 56 bytes
    // the sum would be 112 bytes lower.
    nuvtest::writeFile(source + "/deep/below/dorapi_en.qm", std::string(56, 'd'));
    // On none of the lists, so its 5000 bytes must not enter the sum.
    nuvtest::writeFile(source + "/readme.txt", std::string(5000, 'r'));
    // 512 bytes of packages: twice that is one block.
    nuvtest::writeFile(source + "/a.rpm", std::string(500, 'a'));
    // Makes 512 bytes with a.rpm, doubled to 1024. The name missing.rpm below has no file and adds
    // nothing.
    nuvtest::writeFile(source + "/b.vqexe", std::string(12, 'b'));
    const QStringList xupLists = CStageCommandExecutor::programFileList(true) + CStageCommandExecutor::extraFileList();
    HIntentList records;
    for (const char* name : {"a.rpm", "b.vqexe", "missing.rpm"}) {
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("filename"), QLatin1String(name));
        records.append(record);
    }
    const struct Row
    {
        const char* blocks;
        bool xup;
        bool components;
        // The required bytes are reported only when the room is lacking; a check that passes
        // leaves 0, whether the space was enough or unknown.
        quint64 xupRequired;
        quint64 componentsRequired;
    } rows[] = {
        {"", true, true, 0, 0},
        {"976563", true, true, 0, 0},
        {"976562", false, true, 1000000512, 0},
        {"1", false, true, 1000000512, 0},
        {"0", false, false, 1000000512, 1024},
    };
    CopyingStage stage(&facade(), controllerSide().adapter());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("free blocks ") + row.blocks);
        freeBlocks(row.blocks);
        // Zeroed for each row, so that a value from the row before can't be mistaken for this
        // one's.
        quint64 xupRequired = 0;
        quint64 componentsRequired = 0;
        EXPECT_EQ(stage.hasSpaceForXupFiles(q(source), xupLists, q(staging), false, xupRequired), row.xup);
        EXPECT_EQ(xupRequired, row.xupRequired);
        EXPECT_EQ(stage.hasSpaceForComponents(
                      q(source), {QStringLiteral("a.rpm"), QStringLiteral("b.vqexe"), QStringLiteral("missing.rpm")},
                      q(staging), componentsRequired),
                  row.components);
        EXPECT_EQ(componentsRequired, row.componentsRequired);
        // The same check on records, which name their files in "filename"; it has to agree with
        // the one on plain names.
        EXPECT_EQ(stage.hasSpaceForComponentFiles(q(source), records, q(staging)), row.components);
    }
}

TEST_F(StageCopies, TheBudgetDecidesAtItsBoundaries)
{
    // The budget is 7,200,000 ms. An inventory needs more than 300,000 ms left: at 6,899,999 there
    // are 300,001 and it may start, at 6,900,000 exactly 300,000 and it may not.
    const struct
    {
        qint64 elapsed;
        bool stopped;
        // 55 stands for time run out, 45 for an ordinary copy failure. Exactly at the budget it is
        // still 45 unless the copy was stopped; one millisecond later it is 55 even without a
        // stop.
        int copyStatus;
        bool inventory;
    } rows[] = {
        {0, false, 45, true},        {6899999, false, 45, true}, {6900000, false, 45, false}, // 300,000 ms left
        {7200000, false, 45, false}, {7200000, true, 55, false}, {7200001, false, 55, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.elapsed);
        EXPECT_EQ(CStageCommandExecutor::copyFailureStatus(row.elapsed, row.stopped), row.copyStatus);
        EXPECT_EQ(CStageCommandExecutor::mayStartInventory(CStageCommandExecutor::remainingStageTime(row.elapsed)),
                  row.inventory);
    }
    EXPECT_TRUE(CStageCommandExecutor::mayStartInventory(300001));
    EXPECT_EQ(CStageCommandExecutor::remainingStageTime(6899999), 300001);
}

// "StageRetryDelay" comes from the controller: any number gives a pause, none overflows.
TEST_F(StageCopies, TheMountRetryPauseHoldsForAnyDelay)
{
    // Seconds become milliseconds within an int. 2147483 s gives 2,147,483,000 and still fits;
    // 2147484 s would give 2,147,484,000, above 2,147,483,647, and is cut to that maximum. A
    // negative delay gives no pause.
    const int longest = std::numeric_limits<int>::max();
    const struct
    {
        int seconds;
        int pauseMs;
    } rows[] = {{0, 0}, {1, 1000}, {2147483, 2147483000}, {2147484, longest}, {longest, longest}, {-5, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(CStageCommandExecutor::retryPauseMs(row.seconds), row.pauseMs) << row.seconds;
    }
}

// The controller's settings page already refuses other addresses, so the stage's own check
// is met only by what reaches it past that page.
TEST_F(StageCopies, AnAddressIsStagedOnlyOverTheWebAndAsAnImageInAnyLetterCase)
{
    // The whole text has to fit: http or https at the very start and .iso at the very end. A
    // leading space or a query after .iso is therefore refused, while a user and password before
    // the host are accepted.
    const struct
    {
        const char* address;
        bool stageable;
    } rows[] = {
        {"http://127.0.0.1/b.iso", true},   {"https://user:pw@127.0.0.1/x/b.iso", true},
        {"HTTPS://127.0.0.1/B.ISO", true},  {"HtTp://127.0.0.1/b.IsO", true},
        {"ftp://127.0.0.1/b.iso", false},   {"file:///tmp/b.iso", false},
        {"http://127.0.0.1/b.img", false},  {"http://127.0.0.1/b.iso?x=1", false},
        {" http://127.0.0.1/b.iso", false}, {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CStageCommandExecutor::isStageableAddress(QString::fromUtf8(row.address)), row.stageable)
            << row.address;
    }
}

TEST_F(StageCopies, ThePackageRootIsTheFirstMountPointsPackagesThenItsSwpackages)
{
    // Mount point a has only zq/swpackages and b only packages, so the result shows which rule
    // weighs more: with a first, its swpackages wins over b's packages. The order of the mount
    // points comes before the kind of tree.
    const std::string a = nuvtest::path("/m/a");
    const std::string b = nuvtest::path("/m/b");
    nuvtest::makeDirs(a + "/zq/swpackages");
    nuvtest::makeDirs(b + "/packages");
    // The path exists but is a regular file, so it doesn't count as a package tree and the answer
    // is empty.
    nuvtest::writeFile(nuvtest::path("/m/c/packages"), "a file, not a tree");
    const struct
    {
        std::vector<std::string> mountPoints;
        std::string root;
    } rows[] = {
        {{a, b}, a + "/zq/swpackages"},
        {{b, a}, b + "/packages"},
        {{nuvtest::path("/m/c"), nuvtest::path("/m/none")}, ""},
        {{}, ""},
    };
    for (const auto& row : rows) {
        QStringList points;
        for (const std::string& point : row.mountPoints) {
            points << QString::fromStdString(point);
        }
        EXPECT_EQ(CStageCommandExecutor::findPackageRoot(points).toStdString(), row.root)
            << points.join(',').toStdString();
    }
}

// Nothing is taken from a link on the image, wherever it leads: the copies get no source.
TEST_F(StageCopies, AnEntryOfTheImageIsARealOneBelowItsRoot)
{
    const std::string image = nuvtest::path("/m/image");
    const std::string host = nuvtest::path("/opt/nuv/vital");
    nuvtest::writeFile(image + "/packages/x64/xup_bin_x64", "x");
    nuvtest::writeFile(image + "/packages/x64/rest/ombrixrest", "r");
    // Real files behind the links, so a refusal can't be explained by a target that doesn't exist.
    nuvtest::writeFile(host + "/nuv_aes", "secret");
    nuvtest::writeFile(host + "/signature/xup_linux64.hash", "host");
    nuvtest::writeFile(host + "/XUPRegistryEN.json", "host");
    fs::create_symlink(host, image + "/packages/x64/tunldriver");
    // This link stays inside the image and leads to a real directory, yet it is refused like those
    // that lead out.
    fs::create_symlink("rest", image + "/packages/x64/again");
    fs::create_symlink(host, image + "/packages/assets");
    fs::create_symlink(host, image + "/elsewhere");
    const struct
    {
        const char* root;
        const char* relative;
        // True means the path is given back. x64/missing is taken although nothing is there, since
        // only links are refused; assets/signature is refused because of the link at assets, above
        // its last part.
        bool taken;
    } rows[] = {
        {"/m/image", "packages", true},
        {"/m/image/packages", "x64/rest", true},
        {"/m/image/packages", "x64/missing", true},
        {"/m/image/packages", "x64/tunldriver", false},
        {"/m/image/packages", "x64/again", false},
        {"/m/image/packages", "assets/signature", false},
        {"/m/image/packages", "assets/XUPRegistryEN.json", false},
        {"/m/image", "elsewhere", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.relative);
        // Each row also checks that a taken path logs nothing, so a refusal from the row before
        // must be gone.
        m_syslog.clear();
        const std::string expected = nuvtest::path(row.root) + "/" + row.relative;
        EXPECT_EQ(
            CStageCommandExecutor::imagePath(q(nuvtest::path(row.root)), QLatin1String(row.relative)).toStdString(),
            row.taken ? expected : "");
        // The log names the full path asked for, not the link found on the way: for
        // assets/signature it ends in that and not in assets.
        EXPECT_EQ(logged("Link on the image, not copied: " + expected), !row.taken) << logText();
    }
}

namespace {

// An image's packages: two RPMs, a self-extracting package, signature files, two
// configuration directories and the bundle description.
void componentTree(const std::string& source)
{
    // b.RPM tests the suffix in capitals. The signature files come in two forms, a.compsig without
    // the package's suffix and c.vqexe.compsig with it. Each file holds its own name, which a
    // later case compares for bp1.xml.
    for (const char* file : {"a.rpm", "b.RPM", "c.vqexe", "a.compsig", "c.vqexe.compsig", "bp1.xml",
                             "a_conf/settings.cfg", "other_conf/x"}) {
        nuvtest::writeFile(source + "/" + file, file);
    }
}

// Builds records from pairs of file name and display name. An empty display name leaves the "name"
// field out, so such a package is announced without the " : " part.
HIntentList records(const std::vector<std::pair<std::string, std::string>>& files)
{
    HIntentList list;
    for (const auto& file : files) {
        HSharedPtr record(new CHIntent());
        record->setString(QStringLiteral("filename"), q(file.first));
        if (!file.second.empty()) {
            record->setString(QStringLiteral("name"), q(file.second));
        }
        list.append(record);
    }
    return list;
}

} // namespace

TEST_F(StageCopies, TheInstallSetIsCopiedByWhatNamesItsPackages)
{
    const std::string copyFailed = "Components could not be copied to staging directory/swpackages; Staging Failed\n";
    const struct Row
    {
        const char* what;
        // When given, these names replace the choice of every RPM. One name the image lacks fails
        // the whole copy with 45 before c.vqexe is staged, whereas a direct deploy passes over a
        // missing package as long as another is there.
        std::vector<std::string> selfDiscovery;
        // A null pointer and "[]" differ: the first is no direct deploy and takes every RPM, the
        // second is a direct deploy of nothing and copies only the bundle description.
        const char* installSet; // the controller's, JSON; nullptr: no direct deploy
        bool debranded;
        std::vector<std::string> removed;
        const char* present;
        // 34 is the good end of this step, also when nothing was left to install; 45 goes with
        // "StageFailed" on the page.
        int answer;
        // Set when packages were looked for and none was found in the image. The state then
        // becomes "Activated" and bp1.xml isn't copied. An empty direct deploy looks for none, so
        // it doesn't count as this.
        bool activated;
        // A package named by a direct deploy brings its signature file along, as a.rpm does with
        // a.compsig; the row that takes every RPM lists the same file as absent.
        std::vector<std::string> staged;
        std::vector<std::string> absent;
        const char* state;
        std::string printed;
    } rows[] = {
        {"every RPM",
         {},
         nullptr,
         true,
         {},
         nullptr,
         34,
         false,
         {"a.rpm", "b.RPM", "bp1.xml", "a_conf/settings.cfg", "other_conf/x"},
         {"c.vqexe", "a.compsig"},
         "Staging",
         ""},
        {"the self-discovery names",
         {"c.vqexe"},
         nullptr,
         false,
         {},
         nullptr,
         34,
         false,
         {"c.vqexe", "bp1.xml"},
         {"a.rpm"},
         "Staging",
         ""},
        {"a self-discovery name the image lacks",
         {"c.vqexe", "zz.rpm"},
         nullptr,
         false,
         {},
         nullptr,
         45,
         false,
         {},
         {"c.vqexe"},
         "StageFailed",
         copyFailed},
        {"a direct deploy",
         {},
         R"([{"InstallComponent":"a.rpm"},{"InstallComponent":"A.RPM"}])",
         true,
         {},
         nullptr,
         34,
         false,
         {"a.rpm", "a.compsig", "bp1.xml"},
         {"b.RPM"},
         "Staging",
         ""},
        {"a direct deploy naming a path",
         {},
         R"([{"InstallComponent":"../packages/a.rpm"}])",
         true,
         {},
         nullptr,
         45,
         false,
         {},
         {"a.rpm"},
         "StageFailed",
         copyFailed},
        {"a direct deploy naming a parent",
         {},
         R"([{"InstallComponent":".."}])",
         true,
         {},
         nullptr,
         45,
         false,
         {},
         {"a.rpm"},
         "StageFailed",
         copyFailed},
        {"a direct deploy naming a pattern",
         {},
         R"([{"InstallComponent":"*.rpm"}])",
         true,
         {},
         nullptr,
         34,
         false,
         {"a.rpm", "b.RPM", "bp1.xml"},
         {"c.vqexe"},
         "Staging",
         ""},
        {"a direct deploy naming a package the image lacks beside one it has",
         {},
         R"([{"InstallComponent":"zz.rpm"},{"InstallComponent":"a.rpm"}])",
         true,
         {},
         nullptr,
         34,
         false,
         {"a.rpm", "bp1.xml"},
         {"b.RPM", "zz.rpm"},
         "Staging",
         ""},
        {"a direct deploy naming only packages the image lacks",
         {},
         R"([{"InstallComponent":"zz.rpm"}])",
         true,
         {},
         nullptr,
         34,
         true,
         {},
         {"a.rpm", "bp1.xml"},
         "Activated",
         "Moving the firmware Install state to activated as the server is up-to-date\n"},
        {"a direct deploy of nothing", {}, "[]", true, {}, nullptr, 34, false, {"bp1.xml"}, {"a.rpm"}, "Staging", ""},
        {"no package in the image",
         {},
         nullptr,
         true,
         {"a.rpm", "b.RPM"},
         nullptr,
         34,
         true,
         {},
         {"bp1.xml"},
         "Activated",
         "Moving the firmware Install state to activated as the server is up-to-date\n"},
        {"a package already staged", {}, nullptr, true, {}, "a.rpm", 45, false, {}, {}, "StageFailed", copyFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        nuvtest::makeDirs(staging);
        componentTree(source);
        for (const std::string& gone : row.removed) {
            fs::remove(source + "/" + gone);
        }
        if (row.present != nullptr) {
            nuvtest::writeFile(staging + "/" + row.present, "before");
        }
        // The page gets an InstallSet in every row, an empty one without a direct deploy, so no
        // row sees the set of the row before.
        patchPage(kSettingsPage, std::string(R"({"RequestStatus":"Staging","InstallSet":)") +
                                     (row.installSet != nullptr ? row.installSet : "[]") + "}");
        CopyingStage stage(&facade(), controllerSide().adapter());
        QStringList selfDiscovery;
        for (const std::string& name : row.selfDiscovery) {
            selfDiscovery << q(name);
        }
        // A record that belongs to no row: its survival or loss shows whether the call replaced
        // the caller's list.
        HIntentList installSet = records({{"kept.rpm", ""}});
        bool activated = false;
        int answer = -1;
        const std::string printed = nuvtest::captureStdout([&] {
            answer = stage.copyInstallSet(q(source), q(staging), installSet, selfDiscovery, row.installSet != nullptr,
                                          row.debranded, activated);
        });
        EXPECT_EQ(answer, row.answer) << logText();
        EXPECT_EQ(activated, row.activated);
        for (const std::string& file : row.staged) {
            EXPECT_TRUE(staged(file)) << file;
        }
        for (const std::string& file : row.absent) {
            EXPECT_FALSE(staged(file)) << file;
        }
        EXPECT_EQ(state(), row.state);
        EXPECT_EQ(printed, row.printed);
        if (row.installSet != nullptr && row.answer == 34) {
            // Names are not merged: the set with a.rpm and A.RPM gives two records. A failed copy,
            // or one without a direct deploy, leaves the caller's single record in place.
            EXPECT_EQ(installSet.size(), static_cast<int>(nuvtest::parseJson(row.installSet).size()))
                << "the controller's set replaces it";
        } else {
            EXPECT_EQ(installSet.size(), 1);
        }
    }
}

TEST_F(StageCopies, TheInstallSetFailsWithoutRoomOrOnceTheBudgetIsSpent)
{
    // Twelve packages, enough for the copy to reach the tenth file where it looks at the clock.
    // The padded numbers make the order by name the same as the numeric one.
    for (const char* name : {"p01", "p02", "p03", "p04", "p05", "p06", "p07", "p08", "p09", "p10", "p11", "p12"}) {
        nuvtest::writeFile(source + "/" + name + ".rpm", std::string(512, 'p'));
    }
    nuvtest::writeFile(source + "/bp1.xml", "bundle");
    CopyingStage stage(&facade(), controllerSide().adapter());
    HIntentList installSet;
    bool activated = false;
    // 11 blocks are 11,264 bytes. Needed are twice the 12 * 512 bytes of packages and the 6 bytes
    // of bp1.xml, 2 * 6150 = 12,300, so the answer is 38 and nothing is copied.
    freeBlocks("11");
    const std::string noRoom = nuvtest::captureStdout(
        [&] { EXPECT_EQ(stage.copyInstallSet(q(source), q(staging), installSet, {}, false, true, activated), 38); });
    EXPECT_EQ(noRoom, "Insufficient available disk space to copy the components; Staging Failed\n");
    // Twice the packages and the bundle description the copy takes with them.
    EXPECT_EQ(additional(), padded(kId + "InsufficientDiskSpaceDetail[" + staging + ",12300]", 1));
    EXPECT_FALSE(staged("p01.rpm"));

    // The stage's clock past its budget: the copy stops at its tenth file.
    freeBlocks("");
    // Free space is unknown from here on and so passes, and the state is back at "Staging"; only
    // the clock can stop the second copy.
    patchPage(kSettingsPage, R"({"RequestStatus":"Staging"})");
    // Declared after the first copy, which must run on the normal clock, and kept to the end of
    // the case.
    const stagingtest::StageClockPastBudget late;
    const std::string printed = nuvtest::captureStdout(
        [&] { EXPECT_EQ(stage.copyInstallSet(q(source), q(staging), installSet, {}, false, true, activated), 55); });
    EXPECT_EQ(printed, "Components could not be copied in the alloted time for staging\n");
    EXPECT_EQ(page(kSettingsPage)["MessageID"].asString(), "StagingTimeOutOccurred");
    // What was copied before the stop stays in the staging directory; the step doesn't clear it.
    EXPECT_TRUE(staged("p09.rpm"));
    EXPECT_FALSE(staged("p12.rpm"));
}

TEST_F(StageCopies, TheInventorysComponentsAreCopiedOneByOneAndAnyFailureFailsTheCopy)
{
    const struct Row
    {
        const char* what;
        // ../packages/a.rpm would lead to a file that exists in the image, so that row fails for
        // the path in the name and not for a missing file.
        std::vector<std::pair<std::string, std::string>> records;
        const char* blocks;
        bool description;
        // 1 means no room, found before anything is announced. 45 means that a package or the
        // bundle description could not be copied; packages staged before the failure remain.
        int answer;
        std::vector<std::string> staged;
        std::string printed;
        // The message lists the copied packages and is written only when all of them went through.
        // A missing bundle description fails the copy after that point, so the message is there
        // beside the 45.
        std::string additional;
    } rows[] = {
        {"two packages",
         {{"a.rpm", "Alpha"}, {"c.vqexe", ""}},
         "",
         true,
         0,
         {"a.rpm", "a.compsig", "a_conf/settings.cfg", "c.vqexe", "bp1.xml"},
         "Staging a.rpm : Alpha\nStaging c.vqexe\n",
         padded(kId + "StageComponent[a.rpm,c.vqexe]", 1)},
        {"a package the image lacks",
         {{"a.rpm", "Alpha"}, {"x.rpm", "X"}},
         "",
         true,
         45,
         {"a.rpm"},
         "Staging a.rpm : Alpha\nStaging failed x.rpm : X\n",
         ""},
        {"a name with a path", {{"../packages/a.rpm", ""}}, "", true, 45, {}, "Staging failed ../packages/a.rpm\n", ""},
        {"no room", {{"a.rpm", "Alpha"}}, "0", true, 1, {}, "", ""},
        {"no bundle description",
         {{"c.vqexe", ""}},
         "",
         false,
         45,
         {"c.vqexe"},
         "Staging c.vqexe\n",
         padded(kId + "StageComponent[c.vqexe]", 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        componentTree(source);
        // Unlike a package, the bundle description may already be staged: the copy has to replace
        // this older one, as the check of its content at the end shows.
        nuvtest::writeFile(staging + "/bp1.xml", "an older bundle description");
        if (!row.description) {
            fs::remove(source + "/bp1.xml");
            fs::remove(staging + "/bp1.xml");
        }
        freeBlocks(row.blocks);
        // The message list is emptied too, as the rows that fail early expect it to be empty.
        patchPage(kSettingsPage, R"({"RequestStatus":"Staging","AdditionalMessageIDs":[]})");
        CopyingStage stage(&facade(), controllerSide().adapter());
        HIntentList installSet = records(row.records);
        bool selfUpdate = false;
        bool ownFound = true;
        int answer = -1;
        const std::string printed = nuvtest::captureStdout(
            [&] { answer = stage.copyComponent(installSet, q(staging), q(source), QString(), selfUpdate, ownFound); });
        EXPECT_EQ(answer, row.answer) << logText();
        for (const std::string& file : row.staged) {
            EXPECT_TRUE(staged(file)) << file;
        }
        EXPECT_EQ(printed, row.printed);
        EXPECT_EQ(additional(), row.additional);
        if (row.answer == 0) {
            EXPECT_EQ(nuvtest::readFile(staging + "/bp1.xml"), "bp1.xml");
        }
    }
}

TEST_F(StageCopies, TheOwnPackageStaysOnlyAsASelfUpdateCandidate)
{
    // The versions lie on either side of the 6.6.0 in the message prefix. The older name is in
    // capitals, so finding the own package must not depend on letter case.
    const std::string newer = "nuv-6.7.0-1.linux.x86_64.rpm";
    const std::string older = "NUV-6.5.0-9.linux.x86_64.rpm";
    const struct Row
    {
        const char* what;
        std::string own;
        // Passed by reference and changed by the call: it stays true only when the own package is
        // kept as an update candidate, as selfUpdateAfter shows.
        bool selfUpdate;
        bool kept;      // still staged
        // Being kept and being announced are separate: without a self-update the package stays
        // staged, but no "Staging" line names it.
        bool announced; // "Staging ..." printed
        bool selfUpdateAfter;
    } rows[] = {
        {"a newer version", newer, true, true, true, true},
        {"an older version", older, true, false, false, false},
        {"no self-update", newer, false, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove_all(nuvtest::root() + "/image");
        fs::remove_all(staging);
        nuvtest::makeDirs(staging);
        componentTree(source);
        nuvtest::writeFile(source + "/" + row.own, "own");
        CopyingStage stage(&facade(), controllerSide().adapter());
        HIntentList installSet = records({{row.own, "Nuvarro Tools"}, {"a.rpm", ""}});
        bool selfUpdate = row.selfUpdate;
        bool ownFound = true;
        (void)facade().setBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate"), true);
        const std::string printed = nuvtest::captureStdout([&] {
            EXPECT_EQ(stage.copyComponent(installSet, q(staging), q(source), q(row.own), selfUpdate, ownFound), 0);
        });
        EXPECT_EQ(staged(row.own), row.kept);
        EXPECT_EQ(printed.find("Staging " + row.own) != std::string::npos, row.announced) << printed;
        EXPECT_EQ(selfUpdate, row.selfUpdateAfter);
        // A removed own package also loses its record, which leaves a.rpm alone; otherwise the set
        // would name a file no longer staged.
        EXPECT_EQ(installSet.size(), row.kept ? 2 : 1);
        // The flag was set to true before the call. It goes to false only for the older version,
        // where a self-update was wanted and its package dropped; without a self-update it isn't
        // touched.
        EXPECT_EQ(facade().getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate")), row.kept || !row.selfUpdate);
        EXPECT_TRUE(ownFound);
    }

    // Nothing names the own package: both flags go, nothing is removed.
    CopyingStage stage(&facade(), controllerSide().adapter());
    // From here the case works on the files the last row left in the source and staging
    // directories, a.rpm among them.
    HIntentList installSet = records({{"a.rpm", ""}});
    bool selfUpdate = true;
    bool ownFound = true;
    // Read and written by the call: an empty name is filled with the own package found in the set,
    // and stays empty if there is none.
    QString own;
    EXPECT_FALSE(stage.keepHighestOwnComponent(selfUpdate, own, installSet, q(staging), ownFound));
    EXPECT_FALSE(selfUpdate || ownFound);
    EXPECT_EQ(installSet.size(), 1);
    EXPECT_TRUE(staged("a.rpm"));
    EXPECT_FALSE(facade().getBool(NamespaceName::ZQNUV, QStringLiteral("IsSelfUpdate")));
    // A direct deploy's records name their packages by "InstallComponent": the own package
    // is found and removed by it, and no record is taken for an empty name.
    const auto direct = [](std::initializer_list<const char*> names) {
        HIntentList list;
        for (const char* name : names) {
            HSharedPtr record(new CHIntent());
            record->setString(QStringLiteral("InstallComponent"), QLatin1String(name));
            list.append(record);
        }
        return list;
    };
    // Both versions are put in the staging directory directly, since the rows below call the
    // selection without a copy before it.
    nuvtest::writeFile(staging + "/" + older, "own");
    nuvtest::writeFile(staging + "/" + newer, "own");
    const struct DirectRow
    {
        const char* what;
        HIntentList installSet;
        std::string own;
        bool retained;
        int left; // records afterwards
        std::string ownAfter;
    } directRows[] = {
        {"an older own package named", direct({"a.rpm", older.c_str()}), older, false, 1, older},
        {"an older own package found", direct({older.c_str(), "a.rpm"}), "", false, 1, older},
        {"a newer own package found", direct({"a.rpm", newer.c_str()}), "", true, 2, newer},
        {"no own package", direct({"a.rpm", "b.RPM"}), "", false, 2, ""},
    };
    for (const DirectRow& row : directRows) {
        SCOPED_TRACE(row.what);
        // The call takes records out of the list, and the row is const, so it works on a copy.
        HIntentList set = row.installSet;
        // Both flags are raised again for each row, because a call that keeps no own package
        // lowers them.
        selfUpdate = true;
        ownFound = true;
        own = q(row.own);
        EXPECT_EQ(stage.keepHighestOwnComponent(selfUpdate, own, set, q(staging), ownFound), row.retained);
        EXPECT_EQ(set.size(), row.left);
        EXPECT_EQ(own.toStdString(), row.ownAfter);
        // With an empty name staged() looks at the staging directory itself, which exists, so the
        // row without an own package has to expect true.
        EXPECT_EQ(staged(row.ownAfter), row.retained || row.ownAfter.empty()) << "removed unless retained";
        // Rows that drop the older package delete its file; it is written again so the next row
        // starts with both.
        nuvtest::writeFile(staging + "/" + older, "own");
    }
    // A name with a path is never removed.
    own = QStringLiteral("../packages/a.rpm");
    // Raised again, as the last row kept no own package.
    selfUpdate = true;
    EXPECT_FALSE(stage.keepHighestOwnComponent(selfUpdate, own, installSet, q(staging), ownFound));
    EXPECT_TRUE(fs::exists(source + "/a.rpm"));
    // The failure is logged with the name as the caller gave it, path included.
    EXPECT_TRUE(logged("Unable to delete NUV component ../packages/a.rpm"));
}
