// The file copy and the sync of a phase's copies, on real files; the syncs are counted by
// wrappers of fsync and fdatasync in this program, which the library's calls reach.
#include "cfilecopy.h"
#include "csyncbatch.h"
#include "filesoftest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using filesoftest::entries;
using filesoftest::modeOf;

// The wrappers run on whichever thread syncs, so the map is touched only under this lock.
std::mutex g_syncMutex;
std::map<std::string, int> g_syncs; // path -> syncs since the last take

// Finds the file's name through the descriptor's link in /proc, so a sync is counted under the
// path the file has at that moment: a copy synced before its rename appears under its temporary
// name. readlink writes no terminator, hence the explicit length. A failed lookup is counted under
// "?".
void noteSync(int fd)
{
    char path[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
    const std::lock_guard<std::mutex> lock(g_syncMutex);
    ++g_syncs[n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("?")];
}

// Returns the counts of the paths that begin with below, but clears the whole map, so syncs
// elsewhere are dropped as well. The match is on plain characters: "/r/phase" would also take
// "/r/phase2/x".
std::map<std::string, int> takeSyncs(const std::string& below)
{
    const std::lock_guard<std::mutex> lock(g_syncMutex);
    std::map<std::string, int> taken;
    for (const auto& sync : g_syncs) {
        if (sync.first.compare(0, below.size(), below) == 0) {
            taken.insert(sync);
        }
    }
    g_syncs.clear();
    return taken;
}

} // namespace

// A definition in the program is found before the C library's own; RTLD_NEXT then gives the one
// after it, looked up once. The sync is noted ahead of the real call, so it counts even if that
// call fails.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    noteSync(fd);
    return real(fd);
}

// Counts into the same map as fsync, so the expectations below hold whichever of the two the
// library calls.
extern "C" int fdatasync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fdatasync"));
    noteSync(fd);
    return real(fd);
}

TEST(FileCopy, NeverTakesANameThatIsThereAndLeavesNothingBehindWhenItFails)
{
    const std::string dir = nuvtest::root() + "/copies";
    // 04751 is 0751 with the set-user-ID bit on top, which lets the mode check below tell a copy
    // of the permission bits from a copy of the whole mode.
    nuvtest::writeFile(dir + "/source", "new", 04751);
    ::symlink((dir + "/source").c_str(), (dir + "/linked-source").c_str());
    nuvtest::makeDirs(dir + "/a-directory");
    const struct Row
    {
        const char* what;
        const char* source;
        const char* target;
        const char* before; // the target's content before; null: none, "->": a dangling link
        bool copied;
        int error;
    } rows[] = {
        {"a new name", "source", "copy", nullptr, true, 0},
        {"through a linked source", "linked-source", "copy-of-link", nullptr, true, 0},
        {"an existing file", "source", "existing", "old", false, EEXIST},
        {"a dangling link", "source", "dangling", "->", false, EEXIST},
        {"a missing source", "missing", "from-missing", nullptr, false, ENOENT},
        {"a directory", "a-directory", "from-directory", nullptr, false, EISDIR},
        {"a missing directory", "source", "no/such/copy", nullptr, false, ENOENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = dir + "/" + row.target;
        if (row.before != nullptr && std::string(row.before) == "->") {
            ::symlink("/no/such/file", target.c_str());
        } else if (row.before != nullptr) {
            nuvtest::writeFile(target, row.before, 0600);
        }
        // Taken after the row's own target is laid out and with the earlier rows' copies still
        // there, so a name that comes or goes afterwards is this copy's doing.
        const std::vector<std::string> names = entries(dir);
        // Cleared so that an error left by an earlier call cannot pass for this copy's.
        errno = 0;
        EXPECT_EQ(CFileCopy::copy(dir + "/" + row.source, target, CFileCopy::Links::Follow), row.copied);
        if (!row.copied) {
            EXPECT_EQ(errno, row.error);
            EXPECT_EQ(entries(dir), names) << "no temporary file stays";
            // A dangling link has no content to read back; for that row the unchanged list of
            // names is the check.
            if (row.before != nullptr && std::string(row.before) != "->") {
                EXPECT_EQ(nuvtest::readFile(target), row.before);
            }
            continue;
        }
        EXPECT_EQ(nuvtest::readFile(target), "new");
        EXPECT_EQ(modeOf(target), 0751) << "the permission bits, no set-id bit";
        // The comparison goes by position, so the new name has to be sorted into its place.
        std::vector<std::string> expected = names;
        expected.push_back(row.target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(dir), expected);
    }
}

// Only a regular file is copied, opened without blocking and, under the refusing rule,
// without following a link: a FIFO no writer opens, a device or a link to a secret is
// named by what it is, and nothing lands under the target's name.
TEST(FileCopy, ASourceThatIsNoRegularFileIsNamedAndNotRead)
{
    const std::string dir = nuvtest::root() + "/kinds";
    nuvtest::writeFile(dir + "/secret", "key bytes", 0600);
    ::symlink((dir + "/secret").c_str(), (dir + "/link").c_str());
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // Making a device node needs privilege. Without it the watch and the row for "zero" are left
    // out and the other rows still run.
    const bool devices = ::mknod((dir + "/zero").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
    // Opening a device may act on it: what is no regular file is judged unopened.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, (dir + "/fifo").c_str(), IN_OPEN), 0);
    ASSERT_TRUE(!devices || ::inotify_add_watch(watch, (dir + "/zero").c_str(), IN_OPEN) >= 0);
    const struct Row
    {
        const char* source;
        CFileCopy::Links links;
        const char* refused; // null: copied
        int error;
    } rows[] = {
        {"link", CFileCopy::Links::Refuse, "a link", ELOOP},
        {"link", CFileCopy::Links::Follow, nullptr, 0},
        {"fifo", CFileCopy::Links::Refuse, "a FIFO", EINVAL},
        {"fifo", CFileCopy::Links::Follow, "a FIFO", EINVAL},
        {"zero", CFileCopy::Links::Follow, "a character device", EINVAL},
        {".", CFileCopy::Links::Refuse, "a directory", EISDIR},
        {"missing", CFileCopy::Links::Refuse, "", ENOENT},
    };
    int copies = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + (row.links == CFileCopy::Links::Refuse ? ", refusing links" : ""));
        if (std::string(row.source) == "zero" && !devices) {
            continue;
        }
        // Each row gets a fresh target name, so a refusal can come only from the source and not
        // from a name already taken.
        const std::string target = dir + "/copy" + std::to_string(++copies);
        std::string refused;
        errno = 0;
        const bool copied = CFileCopy::copy(dir + "/" + row.source, target, row.links, &refused);
        EXPECT_EQ(copied, row.refused == nullptr);
        if (row.refused == nullptr) {
            EXPECT_EQ(nuvtest::readFile(target), "key bytes");
            continue;
        }
        EXPECT_EQ(errno, row.error);
        EXPECT_EQ(refused, row.refused);
        // symlink_status looks at the name itself. A plain exists would follow a dangling link
        // left there and report nothing.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    }
    char event[256];
    // The watch does not block, so with no open recorded read returns -1 at once. A single open in
    // one of the rows would leave an event and give a positive count.
    EXPECT_LT(::read(watch, event, sizeof event), 0) << "neither the FIFO nor the device was opened";
    ::close(watch);
}

TEST(SyncBatch, APhasesCopiesAreSyncedOnceAtItsEndWithTheirDirectories)
{
    const std::string dir = nuvtest::root() + "/phase";
    nuvtest::writeFile(dir + "/image/a", "a");
    nuvtest::writeFile(dir + "/image/b", "b");
    nuvtest::makeDirs(dir + "/staged/sub");
    // Drops whatever was synced while the files were laid out, so the counts below start from
    // nothing.
    takeSyncs(dir);

    // Outside a batch each copy syncs its own data.
    ASSERT_TRUE(CFileCopy::copy(dir + "/image/a", dir + "/alone", CFileCopy::Links::Refuse));
    std::map<std::string, int> syncs = takeSyncs(dir);
    // One path means that outside a batch the target's directory is not synced. The rfind at
    // position 0 below is a starts-with test that leaves the rest of the temporary name open.
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs.begin()->first.rfind(dir + "/.alone.", 0), 0u) << "the temporary file, before its rename";

    EXPECT_EQ(CSyncBatch::current(), nullptr);
    {
        // While it lives, this batch is the current one and the copies below leave their syncs to
        // it. The block ends before the last checks so that the syncs made by its destructor can
        // be counted.
        CSyncBatch phase;
        EXPECT_EQ(CSyncBatch::current(), &phase);
        ASSERT_TRUE(CFileCopy::copy(dir + "/image/a", dir + "/staged/a", CFileCopy::Links::Refuse));
        ASSERT_TRUE(CFileCopy::copy(dir + "/image/b", dir + "/staged/sub/b", CFileCopy::Links::Refuse));
        ASSERT_TRUE(CFileCopy::copy(dir + "/image/b", dir + "/staged/gone", CFileCopy::Links::Refuse));
        // The copy to sub/b brings this directory in already, as the other copies do for "staged",
        // which is not named here. Adding it again must not lead to a second sync.
        phase.addDirectory(dir + "/staged/sub");
        EXPECT_TRUE(takeSyncs(dir).empty()) << "nothing is synced while the phase copies";
        ASSERT_EQ(::unlink((dir + "/staged/gone").c_str()), 0);
        {
            // Batches nest: copies go to the innermost one, and the outer one is current again
            // when it ends. The outer batch's own copies stay pending meanwhile, so they are
            // missing from the counts taken after this block.
            CSyncBatch inner;
            EXPECT_EQ(CSyncBatch::current(), &inner);
            ASSERT_TRUE(CFileCopy::copy(dir + "/image/a", dir + "/staged/inner", CFileCopy::Links::Refuse));
        }
        EXPECT_EQ(CSyncBatch::current(), &phase);
        EXPECT_EQ(takeSyncs(dir), (std::map<std::string, int>{{dir + "/staged", 1}, {dir + "/staged/inner", 1}}))
            << "an inner batch syncs its own at its end";

        std::string error;
        EXPECT_TRUE(phase.sync(error)) << error << ": a copy removed since is no failure";
        // Each path is synced once: "staged" although two copies of this batch went there, "sub"
        // although it was also added by name. The removed copy has no entry, but its directory is
        // still synced.
        EXPECT_EQ(
            takeSyncs(dir),
            (std::map<std::string, int>{
                {dir + "/staged", 1}, {dir + "/staged/a", 1}, {dir + "/staged/sub", 1}, {dir + "/staged/sub/b", 1}}));
        // A sync empties the batch without ending it: the copy that follows is held back again and
        // is left for the destructor.
        EXPECT_TRUE(phase.empty());
        ASSERT_TRUE(CFileCopy::copy(dir + "/image/a", dir + "/staged/last", CFileCopy::Links::Refuse));
    }
    EXPECT_EQ(CSyncBatch::current(), nullptr);
    EXPECT_EQ(takeSyncs(dir), (std::map<std::string, int>{{dir + "/staged", 1}, {dir + "/staged/last", 1}}))
        << "what is left is synced at the batch's end";
}
