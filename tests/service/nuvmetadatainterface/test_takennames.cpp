// A staging directory in the system temporary directory, where any local account may make
// a name first: a link or a directory of another account on the way is never taken, as
// named or where a link leads; the program's own links keep being judged where they lead.
#include "cglobal.h"
#include "cstagingownership.h"
#include "cstagingpathrule.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The number also appears in the expected refusal texts of the table, so the two have to change
// together.
const uid_t kOther = 65534;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// lstat looks at the name itself, so a link reports its own mode and not its target's. A missing
// name gives 0, which cannot be mistaken for the 0700 expected of the spool.
mode_t modeOf(const std::string& path)
{
    struct stat found = {};
    return ::lstat(path.c_str(), &found) == 0 ? found.st_mode & 07777 : 0;
}

// An empty directory of root's elsewhere on the host, 0700, as a spool is.
std::string rootsSpool()
{
    const std::string spool = nuvtest::path("/var/spool/cron/crontabs");
    // The chmod that follows fixes the last directory at exactly 0700 whatever the umask, and the
    // last test relies on that value.
    nuvtest::makeDirs(spool, 0700);
    ::chmod(spool.c_str(), 0700);
    return spool;
}

// The target is used as given, so callers add the test root themselves; the link's own place gets
// it here. lchown changes the owner of the link, where chown would follow it to the target and
// fail on a dangling one.
void link(const std::string& target, const char* at, uid_t owner)
{
    const std::string name = nuvtest::path(at);
    fs::create_directories(fs::path(name).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << at;
    ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0) << at;
}

// Ownership is handed over last and for the directory alone; the files in it stay with the running
// account.
void directoryOf(const char* at, uid_t owner, const std::vector<std::string>& files = {})
{
    const std::string dir = nuvtest::path(at);
    nuvtest::makeDirs(dir);
    for (const std::string& file : files) {
        nuvtest::writeFile(dir + "/" + file, "x");
    }
    ASSERT_EQ(::chown(dir.c_str(), owner, owner), 0) << at;
}

} // namespace

TEST(TakenNames, AnotherAccountsNameInTheTemporaryDirectoryIsNeverTaken)
{
    // Giving a file to another account needs root, so without it none of the foreign rows could be
    // set up.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another account's link or directory cannot be made here";
    }
    const uid_t self = ::geteuid();
    // The arrangement is a function because it must run after the loop has cleared the tree, not
    // while the table is built. A refusal here is a part of the expected text, and a null one
    // means the setting is accepted.
    const struct Row
    {
        const char* name;
        std::function<void()> arrange;
        const char* setting;
        const char* refusal; // nullptr: taken
    } rows[] = {
        {"another account's link to root's empty spool", [] { link(rootsSpool(), "/tmp/stagingdirectory", kOther); },
         "/tmp/stagingdirectory", "/tmp/stagingdirectory is a link of another account (uid 65534)"},
        {"another account's link to a marked directory",
         [] {
             // The marker at the target does not help: the owner of the link decides before the
             // place it leads to.
             nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/s/.nuvstaging"), "");
             link(nuvtest::path("/vmfs/volumes/datastore1/s"), "/tmp/stagingdirectory", kOther);
         },
         "/tmp/stagingdirectory", "is a link of another account"},
        {"another account's dangling link, where a missing one would be made",
         [] { link(nuvtest::path("/var/spool/cron/new"), "/tmp/stagingdirectory", kOther); }, "/tmp/stagingdirectory",
         "is a link of another account"},
        {"another account's directory holding what a stage leaves",
         [] {
             // Familiar file names are no proof of ownership either.
             directoryOf("/tmp/stagingdirectory", kOther, {"stageinputfile.txt", "XUP_Combined_Report_1.xml"});
         },
         "/tmp/stagingdirectory", "/tmp/stagingdirectory is a directory of another account (uid 65534)"},
        {"the program's directory inside another account's",
         [] {
             // The stage itself is the program's and is marked, but one foreign directory above it
             // is enough for a refusal.
             directoryOf("/tmp/shared", kOther);
             nuvtest::writeFile(nuvtest::path("/tmp/shared/stage/.nuvstaging"), "");
         },
         "/tmp/shared/stage", "/tmp/shared is a directory of another account"},
        {"the program's link leading to another account's directory there",
         [self] {
             // Here the link is the program's own and lies outside the temporary directory. The
             // refusal names /tmp/theirs, so the path it leads to is checked as well as the path
             // given.
             directoryOf("/tmp/theirs", kOther, {".nuvstaging"});
             link(nuvtest::path("/tmp/theirs"), "/vmfs/volumes/datastore1/via", self);
         },
         "/vmfs/volumes/datastore1/via", "/tmp/theirs is a directory of another account"},
        {"the program's own link to a marked directory, judged where it leads",
         [self] {
             // The counterpart of the foreign link above: same name and same marked target, and
             // only the owner of the link differs.
             nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/s/.nuvstaging"), "");
             link(nuvtest::path("/vmfs/volumes/datastore1/s"), "/tmp/stagingdirectory", self);
         },
         "/tmp/stagingdirectory", nullptr},
        {"a missing one below the program's own", [] { nuvtest::makeDirs(nuvtest::path("/tmp/mine")); },
         "/tmp/mine/stage", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // remove_all deletes a link and not what it points to, and a missing path is no error, so
        // this also works for the first row.
        fs::remove_all(nuvtest::path("/tmp"));
        fs::remove_all(nuvtest::path("/var/spool"));
        fs::remove_all(nuvtest::path("/vmfs"));
        // The mode set next is that of a system temporary directory, writable for all and sticky.
        // It is set by chmod because the umask could take bits away at creation.
        nuvtest::makeDirs(nuvtest::path("/tmp"));
        ::chmod(nuvtest::path("/tmp").c_str(), 01777);
        row.arrange();
        const QString refusal = CStagingOwnership::refusal(q(row.setting), CStagingOwnership::Use::Empty);
        if (row.refusal == nullptr) {
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
            continue;
        }
        // Searching for a part lets most rows give just the telling words, while two of them also
        // pin the uid.
        EXPECT_NE(refusal.toStdString().find(row.refusal), std::string::npos) << refusal.toStdString();
        // The prefix is 19 characters long, its colon included.
        EXPECT_EQ(refusal.left(19), QStringLiteral("not this program's:"));
        // The same finding is asked for in the form that leaves the value out. Looking for "tmp"
        // covers both the setting and the place a link leads to, as in the row whose setting lies
        // on the datastore but ends in /tmp/theirs.
        const QString typed = CStagingOwnership::takenName(q(row.setting), CStagingPathRule::Naming::NotTheValue);
        EXPECT_FALSE(typed.contains(QStringLiteral("tmp"))) << "a typed value is never shown: " << typed.toStdString();
        EXPECT_FALSE(typed.isEmpty());
    }
}

// The makers and the emptier never act through a link that took a name: neither a
// directory made at its target nor a mode changed there.
TEST(TakenNames, NoDirectoryIsMadeOrEmptiedThroughALink)
{
    const std::string spool = rootsSpool();
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    const std::string dangling = nuvtest::path("/tmp/stagingdirectory");
    // The spool exists and new does not, so a creation that followed the link would succeed and
    // leave a directory in root's spool.
    ASSERT_EQ(::symlink((spool + "/new").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(CStagingPathRule::create(q(dangling)));
    EXPECT_FALSE(fs::exists(spool + "/new")) << "nothing made where the link leads";

    const std::string linked = nuvtest::path("/tmp/linked");
    nuvtest::writeFile(spool + "/root", "root's crontab");
    ASSERT_EQ(::symlink(spool.c_str(), linked.c_str()), 0);
    // A link to an existing directory counts as found, so create answers true without touching it.
    // Emptying is the dangerous step and is refused on the next line.
    EXPECT_TRUE(CStagingPathRule::create(q(linked))) << "found, as before";
    EXPECT_FALSE(CGlobal::recreateDirectory(q(linked)));
    EXPECT_TRUE(fs::is_symlink(linked));
    // The content and the mode are both compared: emptying would lose the file, and a mode change
    // would open the spool to others.
    EXPECT_EQ(nuvtest::readFile(spool + "/root"), "root's crontab");
    EXPECT_EQ(modeOf(spool), 0700u);
    // The exact listing rules out any added entry, the marker included.
    EXPECT_EQ(nuvtest::entriesOf(spool), std::vector<std::string>{"root"}) << "not marked either";
}
