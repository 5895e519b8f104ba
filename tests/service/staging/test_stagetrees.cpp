// "nuv -stage" offline against an image whose trees work against it, the built program
// against the simulated controller and the stand-in update manager: a racing writer that
// swaps the image's directories for links to the vault.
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

// The image at "/mnt/boot", an offline stage's.
void useOfflineImage(StageHost& h)
{
    Baseline::Options options;
    options.iso = false;
    h.layOutOffline(h.useBaseline("b1", options));
    h.patchSettings(R"({"OperationMode":"Offline"})");
    h.setEnvironment("QUENTAR", "1");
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
    useOfflineImage(h);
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
