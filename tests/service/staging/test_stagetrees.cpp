// "nuv -stage" offline against an image whose trees work against it, the built program
// against the simulated controller and the stand-in update manager: a racing writer that
// swaps the image's directories for links to the vault, and sparse files that need more
// room than the staging directory has.
#include "stagehost.h"

#include "nuvtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using nuvtest::Baseline;
using stagehost::StageHost;

namespace {

const char kVaultSecret[] = "VAULT-SECRET-0123456789";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string packagesDirectory()
{
    return nuvtest::path("/mnt/boot/packages");
}

// What a stage left below the staging directory: every regular file by its path there.
std::vector<fs::path> stagedFiles(StageHost& h)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(h.stagingPath())) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

} // namespace

// The image's driver modules and configuration directories exchanged with links to the
// vault again and again (renameat2 with RENAME_EXCHANGE) while stages run: a stage may
// fail on it, but none stages a byte or a name of the vault.
TEST(StageTrees, DirectoriesSwappedForLinksToTheVaultDuringAStageBringNothingOfIt)
{
    StageHost h;
    h.useImage(false, Baseline::Options());
    const std::string vault = nuvtest::path("/opt/nuv/vital");
    nuvtest::writeFile(vault + "/secret.key", kVaultSecret, 0600);
    std::vector<std::pair<std::string, std::string>> swaps; // a directory of the image, its link's name
    for (const char* directory : {"x64/tunldriver/modules", "alpha-1.0-1.noarch_conf", "beta-1.0-1.noarch_conf"}) {
        const fs::path swapped = packagesDirectory() + "/" + directory;
        const std::string partner = (swapped.parent_path() / ("." + swapped.filename().string() + ".swap")).string();
        ASSERT_EQ(::symlink(vault.c_str(), partner.c_str()), 0);
        swaps.emplace_back(swapped.string(), partner);
    }
    if (::renameat2(AT_FDCWD, swaps[0].first.c_str(), AT_FDCWD, swaps[0].second.c_str(), RENAME_EXCHANGE) != 0 ||
        ::renameat2(AT_FDCWD, swaps[0].first.c_str(), AT_FDCWD, swaps[0].second.c_str(), RENAME_EXCHANGE) != 0) {
        GTEST_SKIP() << "this file system cannot exchange two names: " << std::strerror(errno);
    }
    std::set<std::string> vaultNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(vault)) {
        vaultNames.insert(entry.path().filename().string());
    }
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            for (const auto& swap : swaps) {
                (void)::renameat2(AT_FDCWD, swap.first.c_str(), AT_FDCWD, swap.second.c_str(), RENAME_EXCHANGE);
            }
        }
    });
    int imageFilesStaged = 0;
    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        h.patchSettings(R"({"RequestStatus":"Pending"})");
        const nuvtest::E2eHost::Run stage = h.stage();
        for (const fs::path& file : stagedFiles(h)) {
            EXPECT_EQ(vaultNames.count(file.filename().string()), 0u) << file;
            const std::string content = nuvtest::readFile(file.string());
            EXPECT_FALSE(contains(content, kVaultSecret)) << file;
            imageFilesStaged +=
                contains(content, "placeholder of driver") || contains(content, "placeholder of configuration of") ? 1
                                                                                                                   : 0;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(imageFilesStaged, 0) << "the stages copied the trees";
    EXPECT_EQ(nuvtest::readFile(vault + "/secret.key"), kVaultSecret);
}

// A sparse file takes no room on the image, but its copy writes it out whole: the room
// check counts it, and a stage that would not fit ends on the check's road before
// anything of the tree is copied. The df stand-in gives the staging directory room for
// the update manager (its reserve of 1,000,000,000 bytes and twice its few files) and
// little more.
struct RoomRow
{
    const char* name;
    const char* sparse; // below the image's package directory
    const char* settings;
    const char* messageId;
    std::string additional; // a prefix
    const char* console;
    const char* logged;
};

void PrintTo(const RoomRow& row, std::ostream* out)
{
    *out << row.name;
}

class StageRoom : public ::testing::TestWithParam<RoomRow>
{
};

const RoomRow kRoomRows[] = {
    {"ASparseFileInTheUpdateManagersDriverTree", "x64/tunldriver/modules/huge.ko", "{}", "InsufficientDiskSpace",
     "NUV.6.6.0.InsufficientDiskSpaceDetail[/opt/nuv/tmp/stagingdirectory,",
     "Insufficient available disk space to copy XUP files; Staging Failed",
     "Available disk space is less than required space to copy XUP"},
    // The packages copied after the inventory.
    {"ASparseFileInAConfigurationDirectoryOfAStagedPackage", "alpha-1.0-1.noarch_conf/huge.cfg", "{}", "FileCopyError",
     "", "Components could not be copied to staging directory/swpackages; Staging Failed",
     "Insufficient available disk space to copy the components; Staging Failed"},
    // The controller's install set copied before the inventory.
    {"ASparseFileInAConfigurationDirectoryOfADirectDeploy", "beta-1.0-1.noarch_conf/huge.cfg",
     R"({"DirectDeploy":true,"InstallSet":[{"InstallComponent":"alpha-1.0-1.noarch.rpm"}]})", "InsufficientDiskSpace",
     "NUV.6.6.0.InsufficientDiskSpaceDetail[", // the directory as the host reaches it
     "Insufficient available disk space to copy the components; Staging Failed",
     "Insufficient available disk space to copy the components; Staging Failed"},
};

TEST_P(StageRoom, ASparseFileThatDoesNotFitFailsTheStageBeforeItsCopy)
{
    const RoomRow& row = GetParam();
    const off_t kFree = 1000000000 + (off_t(64) << 20); // the reserve and 64 MiB
    const off_t kSparse = off_t(600) << 20;
    StageHost h;
    h.useImage(false, Baseline::Options());
    h.patchSettings(row.settings);
    const std::string sparse = packagesDirectory() + "/" + row.sparse;
    nuvtest::writeFile(sparse, "");
    ASSERT_EQ(::truncate(sparse.c_str(), kSparse), 0);
    nuvtest::writeFile(nuvtest::root() + "/dfbin/df",
                       "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\necho 'stand-in "
                       "99999999 0 " +
                           std::to_string(kFree / 1024) + " 0% /'\n",
                       0755);
    h.prependToPath(nuvtest::root() + "/dfbin");

    const nuvtest::E2eHost::Run run = h.stage();
    EXPECT_EQ(run.exitCode, 1) << run.console;
    const Json::Value settings = h.page(stagehost::kSettingsPage);
    EXPECT_EQ(settings["RequestStatus"].asString(), "StageFailed") << run.console;
    EXPECT_EQ(settings["MessageID"].asString(), row.messageId);
    const std::string additional = h.additional();
    EXPECT_EQ(additional.rfind(row.additional, 0), 0u) << additional;
    EXPECT_TRUE(contains(run.console, row.console)) << run.console;
    EXPECT_TRUE(contains(run.log, row.logged)) << run.log;
    for (const fs::path& file : stagedFiles(h)) {
        EXPECT_NE(file.filename(), fs::path(row.sparse).filename()) << file;
        EXPECT_LT(fs::file_size(file), static_cast<uintmax_t>(kSparse / 8)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Stage, StageRoom, ::testing::ValuesIn(kRoomRows),
                         [](const ::testing::TestParamInfo<RoomRow>& info) { return std::string(info.param.name); });
