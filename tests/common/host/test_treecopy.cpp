// The directory copy and the room counts as they read a tree of outside input: by
// descriptor, every entry judged before anything of it is opened, on real trees in the
// case's root. A racing thread swaps directories of the tree, the source itself and a
// directory above it for links to a vault: no byte of the vault is ever copied.
#include "loggedtest.h"

#include "csourceroot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kSecret[] = "VAULT-SECRET-42";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// The regular files below a directory, as paths relative to it, with their total size.
std::set<std::string> filesBelow(const std::string& directory, qint64* bytes = nullptr)
{
    std::set<std::string> files;
    if (!fs::exists(directory)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files.insert(fs::relative(entry.path(), directory).string());
            if (bytes != nullptr) {
                *bytes += static_cast<qint64>(entry.file_size());
            }
        }
    }
    return files;
}

bool anyFileHolds(const std::string& directory, const std::string& text)
{
    for (const std::string& file : filesBelow(directory)) {
        if (nuvtest::readFile(directory + "/" + file).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Opens of the watched files, as the kernel reports them.
class OpenWatch
{
public:
    OpenWatch() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(m_fd); }
    bool watch(const std::string& path) { return ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) >= 0; }
    int opens()
    {
        char buffer[4096];
        int events = 0;
        ssize_t n = 0;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                events += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return events;
    }

private:
    int m_fd;
};

class TreeCopy : public nuvtest::LoggedTest
{
protected:
    // A vault with a secret at every depth a swapped path may lead to.
    void makeVault()
    {
        for (const char* file :
             {"secret.key", "sub/secret.key", "tunldriver/top.ko", "tunldriver/modules/secret.key"}) {
            nuvtest::writeFile(vault + "/" + file, kSecret, 0600);
        }
    }

    const std::string image = nuvtest::root() + "/image";
    const std::string vault = nuvtest::root() + "/vault";
};

} // namespace

// A link, a FIFO and a device among the files, a link in the middle of the tree and a
// hidden directory: the copy takes the regular files its patterns name, ignoring case, at
// the depths it is asked for; the rest is judged from the listing and never opened, and
// the room count is what the copy writes.
TEST_F(TreeCopy, OnlyRegularFilesAreOpenedAndTheCountIsWhatTheCopyWrites)
{
    makeVault();
    const std::string tree = image + "/tree";
    nuvtest::writeFile(tree + "/a.txt", "aa");
    nuvtest::writeFile(tree + "/sub/b.txt", "bbb");
    nuvtest::writeFile(tree + "/sub/deeper/c.TXT", "cccc");
    nuvtest::writeFile(tree + "/.hidden/h.txt", "hidden");
    ASSERT_EQ(::mkfifo((tree + "/sub/fifo.txt").c_str(), 0644), 0);
    const bool devices = ::mknod((tree + "/sub/zero.txt").c_str(), S_IFCHR | 0644, ::makedev(1, 5)) == 0;
    ASSERT_EQ(::symlink((vault + "/secret.key").c_str(), (tree + "/sub/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(vault.c_str(), (tree + "/sub/inner").c_str()), 0);
    OpenWatch watch;
    ASSERT_TRUE(watch.watch(tree + "/sub/fifo.txt"));
    ASSERT_TRUE(!devices || watch.watch(tree + "/sub/zero.txt"));
    ASSERT_TRUE(watch.watch(vault + "/secret.key"));
    ASSERT_TRUE(watch.watch(vault + "/sub/secret.key"));

    const struct Row
    {
        const char* what;
        QStringList patterns;
        bool recursive;
        std::set<std::string> staged;
    } rows[] = {
        {"every file at every depth", {}, true, {"a.txt", "sub/b.txt", "sub/deeper/c.TXT"}},
        {"a pattern ignoring case at every depth",
         {QStringLiteral("*.txt")},
         true,
         {"a.txt", "sub/b.txt", "sub/deeper/c.TXT"}},
        {"the top level only", {QStringLiteral("*.TXT")}, false, {"a.txt"}},
        {"a pattern that names nothing", {QStringLiteral("*.rpm")}, true, {}},
    };
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = nuvtest::root() + "/staged" + std::to_string(++run);
        m_syslog.clear();
        EXPECT_TRUE(CGlobal::copyDirectoryWithRetry(q(tree), q(target), row.patterns, row.recursive, false, false,
                                                    QStringList(), 0));
        qint64 written = 0;
        EXPECT_EQ(filesBelow(target, &written), row.staged);
        EXPECT_EQ(CGlobal::copiedSize(q(tree), row.patterns, row.recursive), written);
        if (row.recursive && !row.staged.empty()) {
            EXPECT_TRUE(logged("File " + tree + "/sub/link.txt is a link. Not copying it")) << logText();
            EXPECT_TRUE(logged("Not copied, it is a FIFO: " + tree + "/sub/fifo.txt"));
            EXPECT_TRUE(!devices || logged("Not copied, it is a character device: " + tree + "/sub/zero.txt"));
        }
    }
    qint64 total = 0;
    CGlobal::accumulateFileSizes(q(tree), {QStringLiteral("*.txt")}, total);
    EXPECT_EQ(total, 2 + 3 + 4);
    EXPECT_EQ(watch.opens(), 0) << "neither the FIFO, the device nor the vault was opened";

    // The watch sees an open when there is one.
    const int fd = ::open((tree + "/sub/fifo.txt").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(watch.opens(), 1);
}

// Names of the image with a line break and escape bytes reach the log shown printable, in
// every line the copy writes about them.
TEST_F(TreeCopy, ImageNamesReachTheLogPrintable)
{
    const std::string tree = image + "/tree";
    const std::string forged = "a\n[ERROR] INJECTED \x1b[31m";
    nuvtest::writeFile(tree + "/" + forged + "copied", "c");
    nuvtest::writeFile(tree + "/" + forged + "excluded", "e");
    nuvtest::writeFile(tree + "/" + forged + "taken", "t");
    nuvtest::writeFile(nuvtest::root() + "/staged/" + forged + "taken", "already there");
    ASSERT_EQ(::symlink("/etc", (tree + "/" + forged + "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/" + forged + "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/etc", (image + "/" + forged + "tree").c_str()), 0);
    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(q(tree), q(nuvtest::root() + "/staged"), QStringList(), false, false,
                                                 false, {QString::fromStdString(forged + "excluded")}, 0));
    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(q(image + "/" + forged + "tree"), q(nuvtest::root() + "/staged2"),
                                                 QStringList(), false, false, false, QStringList(), 0));
    const std::string shown = "a\\x0a[ERROR] INJECTED \\x1b[31m";
    // The log and the lines without their breaks and blanks: the logger cuts long entries
    // into lines at a blank.
    const auto unwrap = [](std::string text) {
        text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }), text.end());
        return text;
    };
    const std::string unwrapped = unwrap(logText());
    for (const std::string& line :
         {"copying file: " + tree + "/" + shown + "copied", "File " + shown + "excluded present in exclusion List",
          "File : " + tree + "/" + shown + "taken copy failed. Retrying the operation",
          "File " + tree + "/" + shown + "link is a link. Not copying it",
          "Not copied, it is a FIFO: " + tree + "/" + shown + "fifo",
          "Directory " + image + "/" + shown + "tree is a link. Not copying it"}) {
        EXPECT_TRUE(contains(unwrapped, unwrap(line))) << line;
    }
    EXPECT_EQ(logText().find('\x1b'), std::string::npos) << "no raw escape byte";
    EXPECT_EQ(logText().find("\n[ERROR] INJECTED"), std::string::npos) << "no forged entry";
}

// A sparse file counts at its apparent size: the copy writes its holes out as zeros.
TEST_F(TreeCopy, ASparseFileCountsWhatItsCopyWrites)
{
    const std::string file = image + "/conf/huge.bin";
    nuvtest::writeFile(file, "");
    ASSERT_EQ(::truncate(file.c_str(), qint64(1) << 32), 0);
    nuvtest::writeFile(image + "/conf/small.cfg", "12345");
    EXPECT_EQ(CGlobal::copiedSize(q(image), QStringList(), true), (qint64(1) << 32) + 5);
    EXPECT_EQ(CGlobal::copiedSize(q(image), QStringList(), false), 0) << "the top holds no file";
    qint64 total = 0;
    CGlobal::accumulateFileSizes(q(image), {QStringLiteral("*.bin")}, total);
    EXPECT_EQ(total, qint64(1) << 32);
    EXPECT_EQ(CGlobal::copiedSize(q(image + "/missing"), QStringList(), true), 0);
}

// A racing writer exchanges a directory with a link to the vault again and again
// (renameat2 with RENAME_EXCHANGE) while the copies run: inside the copied tree, the
// source itself, and a directory above the source below the image's root. A copy may
// fail, but none brings a byte of the vault.
TEST_F(TreeCopy, DirectoriesSwappedForLinksDuringTheCopyBringNothingOfTheVault)
{
    makeVault();
    nuvtest::writeFile(image + "/tree/top.txt", "top");
    nuvtest::writeFile(image + "/tree/sub/f.txt", "file");
    nuvtest::writeFile(image + "/packages/x64/tunldriver/modules/tunl.ko", "driver");
    nuvtest::writeFile(image + "/packages/x64/tunldriver/top.ko", "top driver");
    const struct Row
    {
        const char* what;
        const char* swapped; // below the image
        const char* source;  // below the image
        bool file;           // a single file's copy rather than the tree's
    } rows[] = {
        {"a directory inside the tree", "tree/sub", "tree", false},
        {"the source itself", "tree", "tree", false},
        {"a directory above the source", "packages/x64", "packages/x64/tunldriver", false},
        {"a directory above a single file", "packages/x64", "packages/x64/tunldriver/top.ko", true},
    };
    const CSourceRoot root(image);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string swapped = image + "/" + row.swapped;
        const std::string partner = fs::path(swapped).parent_path().string() + "/.swap";
        ASSERT_EQ(::symlink(vault.c_str(), partner.c_str()), 0);
        if (::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, partner.c_str(), RENAME_EXCHANGE) != 0) {
            GTEST_SKIP() << "this file system cannot exchange two names: " << std::strerror(errno);
        }
        ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, partner.c_str(), RENAME_EXCHANGE), 0);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            while (!stop) {
                (void)::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, partner.c_str(), RENAME_EXCHANGE);
            }
        });
        int copied = 0;
        for (int run = 0; run < 200; ++run) {
            const std::string target = nuvtest::root() + "/staged/" + std::to_string(run);
            nuvtest::makeDirs(target);
            const QString source = q(image + "/" + row.source);
            const bool done =
                row.file ? CGlobal::copyFileWithRetry(source, q(target + "/top.ko"), false, CFileCopy::Links::Refuse)
                         : CGlobal::copyDirectoryWithRetry(source, q(target + "/copy"), QStringList(), true, false,
                                                           false, QStringList(), 0);
            copied += done ? 1 : 0;
        }
        stop = true;
        swapper.join();
        if (fs::is_symlink(swapped)) {
            ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, partner.c_str(), RENAME_EXCHANGE), 0);
        }
        ASSERT_EQ(::unlink(partner.c_str()), 0);
        EXPECT_FALSE(anyFileHolds(nuvtest::root() + "/staged", kSecret)) << "no byte of the vault is copied";
        EXPECT_GT(copied, 0) << "the copies ran";
        fs::remove_all(nuvtest::root() + "/staged");
    }
    EXPECT_EQ(nuvtest::readFile(vault + "/secret.key"), kSecret);
}
