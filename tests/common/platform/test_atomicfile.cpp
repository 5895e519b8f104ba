/*
 * Checks on a real directory tree that CAtomicFile replaces a file as a whole, by renaming a
 * temporary made beside the target over it. write does so whatever the target holds,
 * writeIfChanged leaves a file alone that already is what was asked for, and
 * removeStaleTemporaries clears away what interrupted writes left. A failed write returns false
 * and puts the reason in the error string. The cases look at content, mode and inode afterwards,
 * and at the directory listing, where a forgotten temporary would show as an extra name.
 */
#include "catomicfile.h"
#include "filesoftest.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using filesoftest::entries;
using filesoftest::modeOf;

} // namespace

TEST(AtomicFile, ReplacesTheWholeFileWithItsModeWhateverTheUmask)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir);
    const std::string file = dir + "/doc.json";
    // The old content is longer than the new, so a write in place without truncation would leave a
    // tail behind "new".
    nuvtest::writeFile(file, "a much longer old content", 0666);
    // Creating a file with 0644 under umask 077 would give 0600. The first row expects 0644, so
    // the umask must not reach the result.
    struct Row
    {
        mode_t umask;
        mode_t mode;
    } rows[] = {{077, 0644}, {022, 0600}, {0, 0640}};
    for (const Row& row : rows) {
        const nuvtest::ScopedUmask mask(row.umask);
        std::string error;
        ASSERT_TRUE(CAtomicFile::write(file, std::string("new"), row.mode, error)) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(nuvtest::readFile(file), "new");
        EXPECT_EQ(modeOf(file), static_cast<int>(row.mode));
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"doc.json"});
    // The last row left 0640, which must win over the fallback 0111; a missing file gives the
    // fallback.
    EXPECT_EQ(CAtomicFile::existingModeOr(file, 0111), 0640u);
    EXPECT_EQ(CAtomicFile::existingModeOr(dir + "/none", 0644), 0644u);
}

TEST(AtomicFile, ALinkAtTheTargetIsReplacedNeverFollowed)
{
    const std::string dir = nuvtest::root() + "/staging";
    nuvtest::makeDirs(dir);
    const std::string victim = nuvtest::root() + "/victim";
    nuvtest::writeFile(victim, "precious", 0644);
    const std::string file = dir + "/out.log";
    ASSERT_EQ(::symlink(victim.c_str(), file.c_str()), 0);
    // The linked file has mode 0644, so getting the fallback 0600 shows that the link is not
    // followed.
    EXPECT_EQ(CAtomicFile::existingModeOr(file, 0600), 0600u);

    std::string error;
    // A rename over the link swaps the directory entry, so the file it pointed to is not touched.
    ASSERT_TRUE(CAtomicFile::write(file, std::string("written"), 0644, error)) << error;
    EXPECT_EQ(nuvtest::readFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(nuvtest::readFile(file), "written");
}

TEST(AtomicFile, AFileThatAlreadyHoldsTheBytesIsLeftAsItIs)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir);
    const std::string file = dir + "/doc.json";
    const std::string other = nuvtest::root() + "/other";
    struct Row
    {
        const char* name;
        const char* content;
        mode_t mode;
        const char* otherName; // "link": a second name of the file; "symlink": the file is a link to it
        bool kept;
    } rows[] = {
        {"the same bytes and mode", "same", 0600, "", true},
        {"other bytes of the same length", "sane", 0600, "", false},
        {"more bytes", "same and more", 0600, "", false},
        {"fewer bytes", "sam", 0600, "", false},
        {"the same bytes under another mode", "same", 0644, "", false},
        {"the same bytes with a second name", "same", 0600, "link", false},
        {"the same bytes behind a link", "same", 0600, "symlink", false},
    };
    // An hour back, so that a rewrite shows even though the times are compared in whole seconds.
    const time_t hourAgo = std::time(nullptr) - 3600;
    for (const Row& row : rows) {
        std::filesystem::remove(file);
        std::filesystem::remove(other);
        // In the symlink row the bytes and the old time go to the other file, as the link to it is
        // made only afterwards.
        const std::string old = std::string(row.otherName) == "symlink" ? other : file;
        std::string error;
        ASSERT_TRUE(CAtomicFile::write(old, std::string("same"), 0600, error)) << error;
        const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
        if (std::string(row.otherName) == "link") {
            ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
        } else if (std::string(row.otherName) == "symlink") {
            ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
        }
        struct stat before
        {
        };
        ASSERT_EQ(::lstat(file.c_str(), &before), 0);

        ASSERT_TRUE(CAtomicFile::writeIfChanged(file, row.content, std::strlen(row.content), row.mode, error))
            << row.name << ": " << error;
        struct stat after
        {
        };
        ASSERT_EQ(::lstat(file.c_str(), &after), 0);
        // Both parts are needed: a write in place keeps the inode, and the inode number of a
        // replaced file may be given out again. A mere chmod in the 0644 row would keep both and
        // fail here, so a new mode takes a full replacement.
        EXPECT_EQ(after.st_ino == before.st_ino && after.st_mtime == hourAgo, row.kept) << row.name;
        EXPECT_TRUE(S_ISREG(after.st_mode)) << row.name;
        EXPECT_EQ(nuvtest::readFile(file), row.content) << row.name;
        EXPECT_EQ(modeOf(file), static_cast<int>(row.mode)) << row.name;
        if (row.otherName[0] != '\0') {
            EXPECT_EQ(nuvtest::readFile(other), "same") << row.name;
        }
        EXPECT_EQ(entries(dir), std::vector<std::string>{"doc.json"}) << row.name;
    }
}

TEST(AtomicFile, AWriteThatCannotBeAtomicFailsAndLeavesNothing)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir + "/taken");
    // The first path has no directory to hold the temporary. The second gets as far as the rename,
    // so its temporary has to be removed again. The last two name no file at all.
    struct Row
    {
        std::string path;
        const char* reason;
    } rows[] = {
        {nuvtest::root() + "/missing/doc.json", "cannot create a temporary file beside"},
        {dir + "/taken", "cannot rename the temporary file over"}, // a directory stands there
        {dir + "/", "cannot write a file named"},
        {"", "cannot write a file named"},
    };
    for (const Row& row : rows) {
        std::string error;
        EXPECT_FALSE(CAtomicFile::write(row.path, std::string("data"), 0600, error)) << row.path;
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/taken"));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"taken"});
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/missing"));
}

TEST(AtomicFile, StaleTemporaryFilesOfInterruptedWritesAreRemoved)
{
    const std::string dir = nuvtest::root() + "/state";
    nuvtest::makeDirs(dir + "/.dir.ABC123");
    // A temporary's name is a dot, the target's name, another dot and six letters or digits. The
    // ending "short" has five characters and "ab-123" a dash, so both files stay however old they
    // are.
    const struct
    {
        const char* name;
        bool old;
        bool removed;
    } rows[] = {
        {".CNUVData.json.aB3xYz", true, true},   {".nuv_aes.Q1w2E3", true, true},
        {".CNUVData.json.fresh1", false, false}, // perhaps another process's write in progress
        {"CNUVData.json", true, false},          {".CNUVData.json.short", true, false},
        {".CNUVData.json.ab-123", true, false},  {".notes", true, false},
    };
    const time_t hourAgo = std::time(nullptr) - 3600;
    for (const auto& row : rows) {
        const std::string path = dir + "/" + row.name;
        nuvtest::writeFile(path, "x");
        if (row.old) {
            const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << row.name;
        }
    }
    // A link of that name is somebody's link, not a write of ours.
    std::filesystem::create_symlink(dir + "/CNUVData.json", dir + "/.link.ABCDEF");

    // An empty list stands for any target. The hour-old files are past the limit of 600 seconds,
    // the one ending in fresh1 is not.
    const std::vector<std::string> removed = CAtomicFile::removeStaleTemporaries(dir, {}, 600);
    EXPECT_EQ(removed.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(nuvtest::exists(dir + "/" + row.name), !row.removed) << row.name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/.link.ABCDEF"));
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/.dir.ABC123"));

    // With targets named, only theirs go.
    for (const char* name : {".daemon-nuv-nuv.pid.Zz9Yy8", ".other.pid.Zz9Yy8"}) {
        const std::string path = dir + "/" + name;
        nuvtest::writeFile(path, "1");
        const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Both files are equally old and well named, so only the target list tells them apart. The
    // result holds full paths.
    EXPECT_EQ(CAtomicFile::removeStaleTemporaries(dir, {"daemon-nuv-nuv.pid"}, 600),
              std::vector<std::string>{dir + "/.daemon-nuv-nuv.pid.Zz9Yy8"});
    EXPECT_TRUE(nuvtest::exists(dir + "/.other.pid.Zz9Yy8"));
    // A missing directory gives an empty result.
    EXPECT_TRUE(CAtomicFile::removeStaleTemporaries(nuvtest::root() + "/missing", {}, 600).empty());
}
