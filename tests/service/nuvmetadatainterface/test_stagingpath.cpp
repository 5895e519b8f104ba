// Where the staging directory may lie: paths as the controller page may give them, judged
// as the host sees them through the root-path seam, links on the way included.
#include "cstagingpathrule.h"
#include "nuvtest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// A path is written as the host would name it, without the test root, which lets the same table be
// judged both as written and below the relocated root.
struct Row
{
    const char* path;
    bool allowed;
};

// The rule answers with a text, and an empty one means the path is allowed, so emptiness is
// compared with the row's flag. With rooted set, "/etc" is first turned into its place below the
// test root and must still be refused like the host's own. A wrong row does not stop the loop, and
// its path and refusal are printed.
void expectRows(const Row* rows, size_t count, bool rooted)
{
    for (size_t i = 0; i < count; ++i) {
        const std::string path = rooted ? nuvtest::path(rows[i].path) : rows[i].path;
        const QString refusal = CStagingPathRule::refusal(q(path));
        EXPECT_EQ(refusal.isEmpty(), rows[i].allowed) << path << ": " << refusal.toStdString();
    }
}

} // namespace

TEST(StagingPathRule, SystemDirectoriesAndTreesAreRefusedAsTheHostSeesThem)
{
    // Neighbouring rows mark the borders: /opt/nuv/tmp is refused while /opt/nuv/tmp/stage is
    // allowed, and a datastore is refused while a directory below it is allowed. Names have to be
    // compared by whole components, since a plain text prefix would refuse /etcetera because of
    // /etc.
    const Row rows[] = {
        {"/vmfs/volumes/datastore1/nuvstaging", true},
        {"/tmp/stagingdirectory", true},
        {"/opt/stage", true},
        {"/opt/nuv/tmp/stage", true},
        {"/var/stage", true},
        {"/scratch/nuv/stage", true},
        // Names that only begin like a protected tree.
        {"/etcetera/stage", true},
        {"/usrdata", true},
        {"/opt/nuvstage", true},
        {"/binaries/x", true},
        // Directories that hold other things: never the staging directory itself.
        {"/", false},
        {"/opt", false},
        {"/opt/nuv", false},
        {"/opt/nuv/tmp", false},
        {"/opt/nuv/tmp/", false},
        {"/tmp", false},
        {"/var", false},
        {"/var/log", false},
        {"/vmfs", false},
        {"/vmfs/volumes", false},
        {"/vmfs/volumes/datastore1", false},
        {"/root", false},
        {"/home", false},
        // Inside the host's programs, devices, configuration and kernel views.
        {"/etc", false},
        {"/etc/nuv/stage", false},
        {"/bin/stage", false},
        {"/sbin/stage", false},
        {"/boot/stage", false},
        {"/dev/shm/stage", false},
        {"/proc/1", false},
        {"/sys/kernel", false},
        {"/usr/lib/stage", false},
        {"/usr/local/nuv", false},
        {"/lib/stage", false},
        {"/lib64/stage", false},
        {"/libx32", false},
        {"/vmfs/devices/disks", false},
        // The program's own code, data and state.
        {"/opt/nuv/bin", false},
        {"/opt/nuv/data/stage", false},
        {"/opt/nuv/vital", false},
        // Not absolute, or with "..".
        {"stage", false},
        {"./stage", false},
        {"", false},
        {"/tmp/../etc", false},
        {"/tmp/stage/..", false},
    };
    // Counted here because rows is still an array; inside expectRows it is a pointer and its
    // length is gone.
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    // As written, and below the relocated root where the program's own paths lie.
    expectRows(rows, count, false);
    expectRows(rows, count, true);
    {
        // The plain verdicts must also hold with no root configured. The inner block keeps the
        // variable unset for this one pass.
        nuvtest::ScopedEnv unset("NUV_ROOT", nullptr);
        expectRows(rows, count, false);
    }
}

TEST(StagingPathRule, ALinkOnTheWayIsJudgedByWhereItLeads)
{
    // These directories give some links a real target. /vmfs/volumes/none is left out on purpose
    // of the table, as its link has to dangle.
    nuvtest::makeDirs(nuvtest::path("/tmp"));
    nuvtest::makeDirs(nuvtest::path("/vmfs/volumes/datastore1"));
    nuvtest::makeDirs(nuvtest::path("/usr/lib"));
    // A link is made at link with target as its text, and then path is judged. Targets given
    // plainly are the host's own, those through nuvtest::path lie below the test root. The text
    // "../usr" is resolved from the link's directory: /tmp/relative/lib becomes /usr/lib and is
    // refused. A link to itself leads nowhere and is refused, while a dangling one is judged by
    // the place it names.
    const struct
    {
        const char* link;
        std::string target;
        const char* path;
        bool allowed;
    } rows[] = {
        {"/tmp/toetc", "/etc", "/tmp/toetc/stage", false},
        {"/tmp/toetc2", "/etc", "/tmp/toetc2", false},
        {"/tmp/tousr", nuvtest::path("/usr/lib"), "/tmp/tousr/stage", false},
        {"/tmp/relative", "../usr", "/tmp/relative/lib", false},
        {"/tmp/toroot", nuvtest::path("/"), "/tmp/toroot", false},
        {"/tmp/todatastore", nuvtest::path("/vmfs/volumes/datastore1"), "/tmp/todatastore/stage", true},
        {"/tmp/todatastore2", nuvtest::path("/vmfs/volumes/datastore1"), "/tmp/todatastore2", false},
        {"/tmp/dangling", nuvtest::path("/vmfs/volumes/none"), "/tmp/dangling/stage", true},
        {"/tmp/danglingetc", "/etc/nuvnew", "/tmp/danglingetc", false},
        {"/tmp/loop", nuvtest::path("/tmp/loop"), "/tmp/loop/stage", false},
    };
    for (const auto& row : rows) {
        // symlink succeeds without an existing target, which is what makes the dangling and
        // looping rows possible. A failure ends the test, because without the link
        // /tmp/toetc/stage would be judged as an ordinary missing path.
        ASSERT_EQ(::symlink(row.target.c_str(), nuvtest::path(row.link).c_str()), 0) << row.link;
        const QString refusal = CStagingPathRule::refusal(q(nuvtest::path(row.path)));
        EXPECT_EQ(refusal.isEmpty(), row.allowed) << row.path << ": " << refusal.toStdString();
    }
}

TEST(StagingPathRule, CreationMakesEveryMissingParentWhateverTheUmask)
{
    // Under this mask a plain mkdir with 0755 yields 0700, so the modes checked below come out
    // right only if creation does not rely on the umask. The mask belongs to the whole process and
    // is put back before the checks.
    const mode_t old = ::umask(0077);
    const QString path = q(nuvtest::path("/vmfs/volumes/datastore1/nuv/stage"));
    EXPECT_TRUE(CStagingPathRule::create(path));
    ::umask(old);
    for (const char* made : {"/vmfs", "/vmfs/volumes/datastore1", "/vmfs/volumes/datastore1/nuv/stage"}) {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(nuvtest::path(made).c_str(), &info), 0) << made;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a
        // directory with one of those fails as well.
        EXPECT_EQ(info.st_mode & 07777, 0755u) << made;
    }
    EXPECT_TRUE(nuvtest::exists(nuvtest::path("/vmfs/volumes/datastore1/nuv/stage/.nuvstaging")))
        << "marked as the program's";
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/vmfs/volumes/datastore1/nuv/.nuvstaging"))) << "its parents are not";
    const QString existing = q(nuvtest::path("/vmfs/volumes/datastore1/vm1"));
    // Gives vm1 contents before create sees it, as a directory that belongs to something else
    // would have.
    nuvtest::writeFile(nuvtest::path("/vmfs/volumes/datastore1/vm1/vm1.vmx"), "x");
    EXPECT_TRUE(CStagingPathRule::create(path)) << "an existing directory";
    EXPECT_TRUE(CStagingPathRule::create(existing));
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/vmfs/volumes/datastore1/vm1/.nuvstaging"))) << "found, not made";

    // A regular file can neither be the staging directory nor a parent of it, and both cases
    // answer false.
    nuvtest::writeFile(nuvtest::path("/vmfs/volumes/file"), "x");
    EXPECT_FALSE(CStagingPathRule::create(q(nuvtest::path("/vmfs/volumes/file"))));
    EXPECT_FALSE(CStagingPathRule::create(q(nuvtest::path("/vmfs/volumes/file/stage"))));
}
