/*
 * Runs CGlobal's file helpers against real files below the test root and checks the return value,
 * what is left on disk and, where it matters, the log. Most cases build a small tree with nuvtest,
 * call one helper and read the tree back with plain file functions. Links are planted in many of
 * the trees, because the helpers must act on the link itself or refuse it, not reach what it
 * points to. The staging stopwatch is a global shared with the copy helper, so the fixture stops
 * it after each case.
 */
#include "loggedtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
using nuvtest::rootPath;

std::string str(const QString& text)
{
    return text.toStdString();
}

// Uses lstat(), so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission bits; -1 means the name could not be examined.
int modeOf(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(path.toUtf8().constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class FileHelpers : public nuvtest::LoggedTest
{
protected:
    void TearDown() override
    {
        // The stopwatch is global: left running, it would carry the time of one case into the next
        // one that copies with a budget.
        gStagingStopwatch.invalidate();
        LoggedTest::TearDown();
    }

    // A tree with visible and hidden entries and a link that leads out of it.
    QString makeTree(const std::string& at)
    {
        const std::string dir = nuvtest::path(at);
        nuvtest::writeFile(dir + "/a.txt", "a");
        nuvtest::writeFile(dir + "/.hidden", "h");
        // A file inside a hidden directory: removing the tree works only if the helper lists dot
        // entries and descends into them.
        nuvtest::writeFile(dir + "/sub/.deep/x", "x");
        nuvtest::writeFile(dir + "/sub/b.bin", "bb");
        // This file lies outside the tree and is reachable through the link sub/out. If it is gone
        // after a removal, the link was followed.
        nuvtest::writeFile(nuvtest::root() + "/outside/keep.txt", "keep");
        ::symlink((nuvtest::root() + "/outside").c_str(), (dir + "/sub/out").c_str());
        ::symlink("/no/such/target", (dir + "/dangling").c_str());
        return QString::fromStdString(dir);
    }
};
} // namespace

TEST_F(FileHelpers, WholeFileComesWithATerminatingZero)
{
    const QString file = rootPath("/ten.bin");
    nuvtest::writeFile(str(file), "0123456789");
    char* buffer = nullptr;
    int length = 0;
    // On success the helper returns 0 and hands over a buffer that the caller owns. The length
    // leaves out the terminating zero, so 10 bytes of content need 11 bytes of memory.
    ASSERT_EQ(CGlobal::readWholeFile(file, buffer, length), 0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(buffer[10], '\0');
    // The buffer is released with free(), so the helper has to allocate it with malloc() or a
    // relative, not with new[].
    std::free(buffer);

    struct Row
    {
        const char* name;
        QString path;
        const char* message;
    } rows[] = {
        {"empty", rootPath("/empty.bin"), "Failed during ftell while determining the length of the file"},
        {"missing", rootPath("/missing.bin"), "Could not open the file"},
    };
    nuvtest::writeFile(str(rootPath("/empty.bin")), "");
    // An empty file is a failure just like a missing one: the result is 1 and the pointer stays
    // null, so there is nothing to free.
    for (const Row& row : rows) {
        char* none = nullptr;
        EXPECT_EQ(CGlobal::readWholeFile(row.path, none, length), 1) << row.name;
        EXPECT_EQ(none, nullptr) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
    }
}

TEST_F(FileHelpers, TextFilesRoundTripUtf8AndReportFailedWrites)
{
    const QString file = rootPath("/opt/nuv/tmp/text.txt");
    // The zero character ends the text: "weg" after it must not reach the file.
    ASSERT_TRUE(CGlobal::writeTextFile(QStringLiteral("grüße\nzweite") + QChar(0) + QStringLiteral("weg"), file));
    EXPECT_EQ(nuvtest::readFile(str(file)), "grüße\nzweite");
    EXPECT_EQ(modeOf(file), 0644);
    EXPECT_EQ(QDir(rootPath("/opt/nuv/tmp")).entryList(QDir::Files).size(), 2) << "only the log and the text";
    QString text = QStringLiteral("unchanged");
    ASSERT_TRUE(CGlobal::readTextFile(text, file));
    EXPECT_EQ(text, QStringLiteral("grüße\nzweite"));

    // Shorter content replaces the longer one whole.
    ASSERT_TRUE(CGlobal::writeTextFile(QStringLiteral("x"), file));
    EXPECT_EQ(nuvtest::readFile(str(file)), "x");

    // The variable is set anew so that the check after the failed read shows that the caller's
    // text is left alone.
    text = QStringLiteral("unchanged");
    EXPECT_FALSE(CGlobal::readTextFile(text, rootPath("/missing.txt")));
    EXPECT_EQ(text, QStringLiteral("unchanged"));
    // The parent directories don't exist, and the helper doesn't create them; the write just
    // fails.
    EXPECT_FALSE(CGlobal::writeTextFile(QStringLiteral("x"), rootPath("/no/such/dir/f.txt")));
}

TEST_F(FileHelpers, LineReaderSimplifiesAndSkipsBlankLines)
{
    const QString file = rootPath("/lines.txt");
    nuvtest::writeFile(str(file), "  a   b  \n\n\t\nc\n");
    QStringList lines = {QStringLiteral("kept")};
    // Lines are appended to what the list already holds. "  a   b  " becomes "a b", since runs of
    // white space shrink to one space, and the empty line and the one with only a tab are dropped.
    ASSERT_EQ(CGlobal::readFileReadOnly(file, lines), 0);
    EXPECT_EQ(lines, QStringList({QStringLiteral("kept"), QStringLiteral("a b"), QStringLiteral("c")}));

    const QString blank = rootPath("/blank.txt");
    nuvtest::writeFile(str(blank), "  \n\n \t \n");
    // The list still holds three entries from above, so the failure depends on what this file
    // yields and not on whether the list is empty.
    EXPECT_EQ(CGlobal::readFileReadOnly(blank, lines), 1);
    EXPECT_TRUE(logged("Failed to read file [" + str(blank) + "] or file is empty"));
    EXPECT_EQ(CGlobal::readFileReadOnly(rootPath("/missing.txt"), lines), 1);
    EXPECT_TRUE(logged("in read only mode"));
}

TEST_F(FileHelpers, RemoveFileAnswersWhetherTheNameIsGone)
{
    const QString file = rootPath("/f.txt");
    const QString link = rootPath("/dangling");
    nuvtest::writeFile(str(file), "x");
    ::symlink("/no/such/target", str(link).c_str());
    // An empty name is refused, while a missing file counts as success, because the answer is
    // about the name being gone and not about a deletion having happened.
    EXPECT_FALSE(CGlobal::removeFile(QString()));
    EXPECT_TRUE(CGlobal::removeFile(rootPath("/missing")));
    EXPECT_TRUE(CGlobal::removeFile(file));
    // The link's target doesn't exist, so an existence test that follows links would report the
    // name as already gone and leave the link behind.
    EXPECT_TRUE(CGlobal::removeFile(link));
    EXPECT_FALSE(nuvtest::exists(str(file)));
    EXPECT_FALSE(nuvtest::exists(str(link)));
}

TEST_F(FileHelpers, MakePathResolvesAgainstTheBaseAndKeepsTheCurrentDirectory)
{
    const QString base = rootPath("/opt/nuv/tmp");
    const QString before = QDir::currentPath();
    struct Row
    {
        QString path;
        QString created;
    } rows[] = {
        {base, base},
        {QStringLiteral("x/y"), base + QStringLiteral("/x/y")},
        {rootPath("/opt/nuv/signature_files/"), rootPath("/opt/nuv/signature_files")},
    };
    // A relative path is created below the directory passed in, an absolute one where it says, and
    // a trailing slash or a directory that already exists does no harm.
    for (const Row& row : rows) {
        QDir dir(base);
        QString path = row.path;
        EXPECT_TRUE(CGlobal::makePath(dir, path)) << str(row.path);
        EXPECT_TRUE(QFileInfo(row.created).isDir()) << str(row.created);
        // The caller's directory and path come back unchanged. The current directory must not
        // change either, because it belongs to the whole process and other threads would see the
        // switch.
        EXPECT_EQ(dir.path(), base);
        EXPECT_EQ(path, row.path);
        EXPECT_EQ(QDir::currentPath(), before);
    }
}

TEST(PathComponent, TextAfterTheLastSlash)
{
    // A path that ends in a slash gives an empty text, not the name before the slash: "/a/b/"
    // gives "" and not "b". Without a slash the whole text is the name.
    struct Row
    {
        const char* in;
        const char* out;
    } rows[] = {{"/a/b/", ""}, {"file.zip", "file.zip"}, {"/a/b.iso", "b.iso"}, {"", ""}, {"/", ""}};
    for (const Row& row : rows) {
        EXPECT_EQ(CGlobal::lastPathComponent(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
    }
}

TEST_F(FileHelpers, TreeRemovalTakesHiddenEntriesAndNeverFollowsLinks)
{
    const QString tree = makeTree("/opt/nuv/tmp/tree");
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(tree));
    EXPECT_FALSE(nuvtest::exists(str(tree)));
    // The link sub/out was removed as an entry of the tree, and the file behind it is still there.
    EXPECT_EQ(nuvtest::readFile(nuvtest::root() + "/outside/keep.txt"), "keep");

    // Unlike removeFile(), this helper answers false for a name that doesn't exist. A plain file
    // is refused too and stays in place.
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(rootPath("/missing")));
    nuvtest::writeFile(nuvtest::root() + "/plain", "x");
    EXPECT_FALSE(CGlobal::removeDirectoryRecursively(rootPath("/plain")));
    EXPECT_TRUE(nuvtest::exists(nuvtest::root() + "/plain"));
    // A link to a directory goes as a link.
    ::symlink((nuvtest::root() + "/outside").c_str(), (nuvtest::root() + "/link").c_str());
    EXPECT_TRUE(CGlobal::removeDirectoryRecursively(rootPath("/link")));
    EXPECT_EQ(nuvtest::readFile(nuvtest::root() + "/outside/keep.txt"), "keep");
}

TEST_F(FileHelpers, RecreateLeavesAnEmptyDirectoryOrNothing)
{
    const QString tree = makeTree("/tmp/stagingdirectory");
    EXPECT_TRUE(CGlobal::recreateDirectory(tree));
    EXPECT_TRUE(QFileInfo(tree).isDir());
    // Hidden and System are in the filter because QDir otherwise leaves out dot files and dangling
    // links, both of which the tree contained.
    EXPECT_TRUE(QDir(tree).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_EQ(nuvtest::readFile(nuvtest::root() + "/outside/keep.txt"), "keep");
    EXPECT_TRUE(logged("exists. Deleting it."));
    EXPECT_TRUE(logged("does not exists. Recreating it."));

    // The log is emptied first; the lines of the successful call above would otherwise meet the
    // search for "Directory:" below.
    m_syslog.clear();
    // Only an existing directory is recreated. For a missing one the helper returns false, creates
    // nothing and logs nothing.
    EXPECT_FALSE(CGlobal::recreateDirectory(rootPath("/tmp/missing")));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/missing")));
    EXPECT_FALSE(logged("Directory:"));
}

TEST_F(FileHelpers, FileCopyNeverOverwritesUnlessAskedAndRetries)
{
    // The stopwatch follows this scale, so the 4000 ms below are scaled milliseconds and pass
    // sooner than they would on a real clock.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100");
    const QString source = rootPath("/src.txt");
    const QString target = rootPath("/dst.txt");
    nuvtest::writeFile(str(source), "new");
    nuvtest::writeFile(str(target), "old");
    CStopwatch watch;
    watch.start();
    // The target exists and overwriting isn't asked for, so no retry can succeed. The helper still
    // goes through its pauses before it gives up, and the old content survives.
    EXPECT_FALSE(CGlobal::copyFileWithRetry(source, target, false, CFileCopy::Links::Refuse));
    EXPECT_GE(watch.elapsedMs(), 4000) << "two pauses of 2000 ms";
    EXPECT_EQ(nuvtest::readFile(str(target)), "old");

    EXPECT_TRUE(CGlobal::copyFileWithRetry(source, target, true, CFileCopy::Links::Refuse));
    EXPECT_EQ(nuvtest::readFile(str(target)), "new");
    // Even with overwriting allowed, a missing source must not cost the target: it may not be
    // deleted before the source has been opened.
    EXPECT_FALSE(CGlobal::copyFileWithRetry(rootPath("/missing"), target, true, CFileCopy::Links::Refuse));
    EXPECT_EQ(nuvtest::readFile(str(target)), "new");
}

TEST_F(FileHelpers, DirectoryCopyFiltersExcludesRecursesAndMarksExecutable)
{
    const std::string src = nuvtest::root() + "/src";
    nuvtest::writeFile(src + "/a.txt", "a");
    nuvtest::writeFile(src + "/B.TXT", "b");
    nuvtest::writeFile(src + "/c.log", "c");
    nuvtest::writeFile(src + "/.hidden.txt", "h");
    nuvtest::writeFile(src + "/sub/d.txt", "d");
    // The same name as the file excluded at the top, to show that the exclusion list isn't applied
    // in subdirectories.
    nuvtest::writeFile(src + "/sub/a.txt", "sub-a");
    ::symlink(src.c_str(), (src + "/sub/loop").c_str());
    // A link to a host file on a mounted image, and a dangling one.
    nuvtest::writeFile(nuvtest::root() + "/etc/passwd.txt", "host file");
    ::symlink((nuvtest::root() + "/etc/passwd.txt").c_str(), (src + "/sub/host.txt").c_str());
    ::symlink("/no/such/target.txt", (src + "/dangling.txt").c_str());
    const QString target = rootPath("/dst");

    // The first of the three flags turns on recursion; the other two remove copied sources and
    // mark the copies executable. The last argument is the time budget, where 0 means no limit.
    // Both the filter and the exclusion list ignore case, so "*.txt" takes B.TXT and "A.TXT" holds
    // back a.txt.
    EXPECT_TRUE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), target, {QStringLiteral("*.txt")}, true,
                                                true, true, {QStringLiteral("A.TXT")}, 0));
    EXPECT_FALSE(nuvtest::exists(str(target) + "/a.txt")) << "excluded, whatever the case";
    EXPECT_TRUE(logged("File a.txt present in exclusion List. Not copying it"));
    EXPECT_EQ(nuvtest::readFile(str(target) + "/B.TXT"), "b") << "filters ignore case";
    EXPECT_FALSE(nuvtest::exists(str(target) + "/c.log"));
    EXPECT_FALSE(nuvtest::exists(str(target) + "/.hidden.txt"));
    EXPECT_EQ(nuvtest::readFile(str(target) + "/sub/a.txt"), "sub-a") << "the exclusions hold at the top only";
    EXPECT_EQ(nuvtest::readFile(str(target) + "/sub/d.txt"), "d");
    // This link points back to the source directory; following it would copy the tree into itself
    // without end.
    EXPECT_FALSE(nuvtest::exists(str(target) + "/sub/loop"));
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/sub/host.txt")).exists()) << "links to files are not copied";
    // Checked with isSymLink() because exists() follows links and would be false for a dangling
    // link even if it had been copied.
    EXPECT_FALSE(QFileInfo(target + QStringLiteral("/dangling.txt")).isSymLink());
    EXPECT_TRUE(logged("File " + src + "/sub/host.txt is a link. Not copying it"));
    // 0100 is the execute bit of the owner.
    EXPECT_TRUE(modeOf(target + QStringLiteral("/B.TXT")) & 0100);
    EXPECT_FALSE(nuvtest::exists(src + "/B.TXT")) << "sources go with the remove flag";
    EXPECT_TRUE(nuvtest::exists(src + "/a.txt")) << "an excluded file stays";

    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(rootPath("/missing"), target, {QStringLiteral("*")}, false, false,
                                                 false, {}, 0));
    // The copy creates the last level of the target, as it did for /dst above, but not a missing
    // parent.
    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), rootPath("/no/parent"),
                                                 {QStringLiteral("*")}, false, false, false, {}, 0));

    // A source that is itself a link (an image's directory linked to a host tree) copies nothing.
    ::symlink((nuvtest::root() + "/etc").c_str(), (src + "/linked").c_str());
    for (const bool recursive : {false, true}) {
        // Both spellings are needed: with a trailing slash the system resolves the link, and
        // lstat() then reports a directory. The link is noticed only if the slash is taken off
        // before the check.
        for (const char* name : {"/linked", "/linked/"}) {
            m_syslog.clear();
            EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src + name), rootPath("/dst3"),
                                                         QStringList(), recursive, false, false, {}, 0));
            EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/dst3/passwd.txt"));
            EXPECT_TRUE(logged("Directory " + src + name + " is a link. Not copying it")) << name << logText();
        }
    }
}

// An image's name swapped for a link after its directory was listed (a racing writer on
// an offline image): the copy opens what it listed or nothing, never what the link names.
TEST_F(FileHelpers, ANameSwappedForALinkDuringACopyBringsNothingOfWhatItNames)
{
    const std::string src = nuvtest::root() + "/image";
    const std::string secret = nuvtest::root() + "/vault/nuv_aes";
    nuvtest::writeFile(secret, "VAULT-KEY", 0600);
    const int kNames = 16;
    // Several names give the copy more openings to meet a swap between its listing and its opening
    // of a file.
    for (int i = 0; i < kNames; ++i) {
        nuvtest::writeFile(src + "/p" + std::to_string(i) + ".rpm", "package");
    }
    // Written by this thread and read by the other, so it has to be atomic.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            for (int i = 0; i < kNames; ++i) {
                // One round moves the package aside, puts a link to the secret in its place and
                // then moves the package back over the link. The helper names end in .aside and
                // .link, so the "*.rpm" filter doesn't pick them up. Between the renames the name
                // is missing for a moment, which the copy must bear as well.
                const std::string name = src + "/p" + std::to_string(i) + ".rpm";
                (void)::rename(name.c_str(), (name + ".aside").c_str());
                (void)::symlink(secret.c_str(), (name + ".link").c_str());
                (void)::rename((name + ".link").c_str(), name.c_str());
                (void)::rename((name + ".aside").c_str(), name.c_str());
            }
        }
    });
    // Counts the copied files: without it the case would also pass if no copy had ever produced a
    // file.
    int staged = 0;
    // Each run has a target of its own, so files from an earlier run can't stop the next copy. The
    // copy's result is ignored because a swap at the wrong moment may rightly make it fail; only
    // what arrived in the target counts.
    for (int run = 0; run < 40; ++run) {
        const std::string target = nuvtest::root() + "/staged" + std::to_string(run);
        (void)CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), QString::fromStdString(target),
                                              {QStringLiteral("*.rpm")}, false, false, false, {}, 0);
        for (const std::string& name : nuvtest::entriesOf(target)) {
            EXPECT_EQ(nuvtest::readFile(target + "/" + name), "package") << name;
            ++staged;
        }
    }
    // The thread uses local variables by reference and must be joined before they go out of scope;
    // destroying a thread that is still joinable would end the program.
    stop = true;
    swapper.join();
    EXPECT_GT(staged, 0) << "the copies ran";
}

TEST_F(FileHelpers, DirectoryCopyStopsAtTheFirstFileThatFails)
{
    const std::string src = nuvtest::root() + "/src";
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
        nuvtest::writeFile(src + "/" + name, name);
    }
    // Files are taken in name order and nothing is overwritten: the copy fails at 2.txt after its
    // retries, and 3.txt is never reached.
    nuvtest::writeFile(nuvtest::root() + "/dst/2.txt", "existing");
    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), rootPath("/dst"),
                                                 {QStringLiteral("*.txt")}, false, false, false, {}, 0));
    EXPECT_TRUE(logged("copy failed. Retrying the operation"));
    EXPECT_EQ(nuvtest::readFile(nuvtest::root() + "/dst/2.txt"), "existing");
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/dst/3.txt"));
}

TEST_F(FileHelpers, DirectoryCopyStoppedByTheStagingBudgetIsATimeOut)
{
    const std::string src = nuvtest::root() + "/src";
    // Twelve files, f10 to f21: more than the ten after which the copy looks at the elapsed time,
    // so a stop in the middle leaves a visible remainder.
    for (int i = 10; i < 22; ++i) {
        nuvtest::writeFile(src + "/f" + std::to_string(i) + ".txt", "x");
    }
    // A huge time scale puts the stopwatch far past the 120-minute budget at once.
    nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "100000000");
    gStagingStopwatch.start();
    ::usleep(2000);
    // A budget that runs out and a copy that fails both return false; this flag tells the caller
    // which of the two it was.
    bool timedOut = false;
    // The pause of at least 2 ms counts 100000000 times, so the stopwatch shows 200000 s or more,
    // against a budget of 7200000 ms, which is 7200 s.
    EXPECT_FALSE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), rootPath("/dst"),
                                                 {QStringLiteral("*.txt")}, false, false, false, {}, 7200000,
                                                 &timedOut));
    EXPECT_TRUE(timedOut);
    // The copy stops after the tenth file and keeps what it has already copied; it doesn't clean
    // up the target.
    EXPECT_EQ(QDir(rootPath("/dst")).entryList(QDir::Files).size(), 10);
    EXPECT_TRUE(logged("Count  =10 Time elapsed ="));

    // Without a budget the same copy completes.
    timedOut = false;
    // The stopwatch is still running and far past the old limit, so it is the budget of 0 that
    // switches the check off.
    EXPECT_TRUE(CGlobal::copyDirectoryWithRetry(QString::fromStdString(src), rootPath("/dst2"),
                                                {QStringLiteral("*.txt")}, false, false, false, {}, 0, &timedOut));
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(QDir(rootPath("/dst2")).entryList(QDir::Files).size(), 12);
}

TEST_F(FileHelpers, SizesAddUpThroughTheTreeWithoutFollowingLinks)
{
    const std::string dir = nuvtest::root() + "/sizes";
    nuvtest::writeFile(dir + "/a.bin", std::string(100, 'a'));
    nuvtest::writeFile(dir + "/b.txt", std::string(7, 'b'));
    nuvtest::writeFile(dir + "/sub/c.BIN", std::string(20, 'c'));
    nuvtest::writeFile(dir + "/sub/deeper/d.bin", std::string(3, 'd'));
    ::symlink(dir.c_str(), (dir + "/sub/loop").c_str());
    nuvtest::writeFile(nuvtest::root() + "/big.bin", std::string(1000, 'x'));
    ::symlink((nuvtest::root() + "/big.bin").c_str(), (dir + "/sub/big.bin").c_str());
    // Starts at 5 to show that the helper adds to the caller's total and doesn't reset it.
    qint64 total = 5;
    CGlobal::accumulateFileSizes(QString::fromStdString(dir), {QStringLiteral("*.bin")}, total);
    // c.BIN counts because the filter ignores case, b.txt doesn't match, and the 1000 bytes behind
    // the link big.bin are left out. Following sub/loop would count the same files again.
    EXPECT_EQ(total, 5 + 100 + 20 + 3);
    // A missing directory adds nothing and leaves the total at 128.
    CGlobal::accumulateFileSizes(rootPath("/missing"), {QStringLiteral("*")}, total);
    EXPECT_EQ(total, 128);
}

TEST_F(FileHelpers, StaleTemporaryFilesGoFromTheProgramsDirectoriesAtStart)
{
    // The names are made of a leading dot, the name of the real file and a random-looking ending.
    // In the shared runtime directory only those for this program's own pid file may go.
    const struct
    {
        const char* path;
        bool removed;
    } rows[] = {
        {"/opt/nuv/vital/.CNUVData.json.Ab12Cd", true},
        {"/opt/nuv/tmp/.appAccExpiryStatus.log.Ab12Cd", true},
        {"/var/run/rizere/.daemon-nuv-nuv.pid.Ab12Cd", true},
        {"/var/run/rizere/.daemon-other.pid.Ab12Cd", false}, // the runtime directory is shared
    };
    // The files are dated an hour back so that they count as stale; a new one could belong to a
    // write still under way.
    const time_t hourAgo = std::time(nullptr) - 3600;
    for (const auto& row : rows) {
        const std::string path = str(rootPath(row.path));
        nuvtest::writeFile(path, "1");
        const struct timespec times[2] = {{hourAgo, 0}, {hourAgo, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    CGlobal::removeStaleTemporaryFiles();
    for (const auto& row : rows) {
        EXPECT_EQ(nuvtest::exists(str(rootPath(row.path))), !row.removed) << row.path;
        // Each removal is logged, and a file that stays must not be reported as removed.
        EXPECT_EQ(logged(std::string("Removed ") + str(rootPath(row.path))), row.removed) << row.path;
    }
}

TEST_F(FileHelpers, PidFileHoldsOnlyTheCurrentId)
{
    const QString file = rootPath("/var/run/rizere/daemon-nuv-nuv.pid");
    EXPECT_EQ(CGlobal::linuxServicePidFilePath(), file);
    // Longer than any process id, so that leftover digits would show if the file were overwritten
    // without being cut to the new length.
    nuvtest::writeFile(str(file), "123456789012");
    ASSERT_TRUE(CGlobal::writeLinuxServicePidToFile());
    EXPECT_EQ(nuvtest::readFile(str(file)), std::to_string(::getpid()));
    qint64 pid = 0;
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, ::getpid());
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(nuvtest::exists(str(file)));
    // The file is already gone; a second deletion has to cope with that.
    CGlobal::deleteLinuxServicePidFile();
    EXPECT_FALSE(CGlobal::readLinuxServicePidFromFile(pid));
    nuvtest::writeFile(str(file), "garbage");
    // The result says that the file could be read, not that it held a number. Callers have to
    // treat an id of 0 as unknown.
    ASSERT_TRUE(CGlobal::readLinuxServicePidFromFile(pid));
    EXPECT_EQ(pid, 0);
    // Another service's file, or one nobody can read as an id, is not this process's to remove.
    for (const std::string& other : {std::to_string(::getpid() + 1), std::string("garbage")}) {
        // The deletion compares the recorded id with its own first, so a process that is shutting
        // down can't remove the file of one that has taken its place.
        nuvtest::writeFile(str(file), other);
        CGlobal::deleteLinuxServicePidFile();
        EXPECT_EQ(nuvtest::readFile(str(file)), other);
    }
}
