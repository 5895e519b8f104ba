/*
 * Passes strings full of quotes, shell syntax, newlines and leading dashes to the CGlobal host
 * helpers and checks that they stay plain arguments or file names. The simulated mount and umount
 * record their argument vectors, which are compared element by element. A marker file named pwned
 * under the test root would show that a shell had run part of a value, so the rounds over the
 * values end by looking for it.
 */
#include "hosttest.h"

#include <unistd.h>

using hosttest::HostProbes;
using hosttest::q;
using hosttest::rootPath;

namespace {
// Each would create "$NUV_ROOT/pwned" if it ever reached a shell as syntax.
const std::vector<std::string>& hostileValues()
{
    static const std::vector<std::string> values = {
        "it's \"quoted\"",
        "x; touch \"$NUV_ROOT/pwned\"",
        "$(touch \"$NUV_ROOT/pwned\")",
        "`touch \"$NUV_ROOT/pwned\"`",
        "a\ntouch \"$NUV_ROOT/pwned\"\n",
        "-rf",
        "--help",
        "' ; touch \"$NUV_ROOT/pwned\" ; '",
        "x > \"$NUV_ROOT/pwned\"",
    };
    return values;
}

class HostileValues : public HostProbes
{
protected:
    // Deletes the marker after the check, so that one failing value does not make the following
    // ones fail too.
    void expectNothingRan(const std::string& what)
    {
        EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/pwned")) << what;
        ::unlink((nuvtest::root() + "/pwned").c_str());
    }
};
} // namespace

TEST_F(HostileValues, PathsGivenToHostToolsStayOneArgument)
{
    for (const std::string& value : hostileValues()) {
        // As a whole path and as a name inside the root.
        for (const std::string& path : {value, nuvtest::root() + "/" + value}) {
            quint64 bytes = 0;
            EXPECT_FALSE(CGlobal::getFreeDiskSpace(q(path), bytes)) << path;

            EXPECT_EQ(CGlobal::mountIsoImage(q(path), rootPath("/mnt/iso")), 1) << path;
            // The "--" ends option parsing, so a path such as "--help" reaches mount as an
            // operand: -o, loop, --, --help, mount point.
            EXPECT_EQ(nuvtest::sim::calls("mount").back(),
                      std::vector<std::string>({"-o", "loop", "--", path, nuvtest::path("/mnt/iso")}));
            EXPECT_EQ(CGlobal::mountVirtualMedia(q(path)), 1) << path;
            EXPECT_EQ(nuvtest::sim::calls("mount").back(),
                      std::vector<std::string>({"--", path, CGlobal::virtualMediaMountPoint().toStdString()}));
            EXPECT_FALSE(CGlobal::unmountVirtualMedia(q(path))) << path;
            EXPECT_EQ(nuvtest::sim::calls("umount").back(), std::vector<std::string>({"--", path}));
            expectNothingRan(path);
        }
        // As a mount point inside the root.
        const std::string mountPoint = nuvtest::root() + "/mp/" + value;
        // The image does not exist, so the mount has to fail and nothing stays mounted; only the
        // last recorded argument, the mount point, matters here.
        EXPECT_EQ(CGlobal::mountIsoImage(q(nuvtest::root() + "/missing.iso"), q(mountPoint)), 1) << value;
        EXPECT_EQ(nuvtest::sim::calls("mount").back().back(), mountPoint);
        expectNothingRan(mountPoint);
    }
}

TEST_F(HostileValues, DirectoriesAndNamesAreOnlyEverFileNames)
{
    for (const std::string& value : hostileValues()) {
        const std::string dir = nuvtest::root() + "/staging/" + value;
        EXPECT_FALSE(CGlobal::getEsxiMaintenanceMode(q(dir))) << value;
        // The test never makes this directory, so the log file shows that the call used the name
        // literally, even though it answers false.
        EXPECT_TRUE(nuvtest::exists(dir + "/nuvmaintenancemode.log")) << value;

        QString drive = q(value);
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(drive), 1) << value;
        // Unique, so that no other test's process can carry it.
        EXPECT_FALSE(CGlobal::isProcessListed(q(value + std::to_string(::getpid())))) << value;
        {
            hosttest::RpmDatabase rpm;
            EXPECT_FALSE(CGlobal::getInstalledComponentBuild(q("nuv-6.6.0-" + value + ".linux.rpm"))) << value;
        }

        QString command = QStringLiteral("echo safe");
        QByteArray out;
        const std::string outFile = nuvtest::root() + "/out/" + value;
        nuvtest::makeDirs(nuvtest::root() + "/out");
        // Only /out is made, so a value with a slash would name a file in a directory that is not
        // there. The quoted text, "-rf" and "--help" are the values that get through.
        if (value.find('/') == std::string::npos) {
            EXPECT_TRUE(CGlobal::runCommandToFile(command, out, q(outFile), {}, true)) << value;
            EXPECT_EQ(out, QByteArray("safe\n")) << value;
        }
        expectNothingRan(value);
    }
    // A kernel drive name with a path in it never leaves the device tree.
    nuvtest::sim::writeBlockDevice("sr0", "ZQ", "Virtual DVD-ROM");
    // Joined to the device directory, "sr0/../sr0" would resolve to the matching drive just
    // written, so the answer 1 shows that the name itself is refused.
    for (const char* name : {"../block/sr0", "sr0/../sr0", "-sr0", ".."}) {
        QString drive = QString::fromUtf8(name);
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(drive), 1) << name;
    }
}
