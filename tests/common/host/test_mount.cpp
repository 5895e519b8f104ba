/*
 * Follows virtual media from discovery to unmounting in a simulated device tree: list the drive
 * names, recognise the drive by vendor and model, which turns its name into a device path, then
 * mount and unmount that path. The images are real ISO files built by xorriso, so their content
 * can be read back through the mount point. The simulated mount and umount record their arguments,
 * and mount can be told to fail. Since a mount outlives the test that made it, the fixture undoes
 * any that is left.
 */
#include "hosttest.h"

#include <QFileInfo>

using hosttest::HostProbes;
using hosttest::q;
using hosttest::rootPath;

namespace {
// Builds an ISO image of a small tree with the real xorriso.
void makeIso(const std::string& image, const std::string& readme)
{
    // The source tree is shared by all images of a test, and each call overwrites readme.txt, so
    // the text passed in tells which image is mounted.
    const std::string src = nuvtest::root() + "/isosrc";
    nuvtest::writeFile(src + "/stage/readme.txt", readme);
    nuvtest::writeFile(src + "/xup/zqxup800_b1.txt", "build");
    // Cuts the image path at its last slash to get the directory, which xorriso needs to exist:
    // for <root>/dev/sr0 it makes <root>/dev.
    nuvtest::makeDirs(image.substr(0, image.rfind('/')));
    // The Rock Ridge and Joliet options keep names such as readme.txt in lower case, as the tests
    // read them back. The command goes through a shell for its redirections, so both paths are
    // quoted.
    const QString command = QStringLiteral("xorriso -as mkisofs -quiet -R -J -V BASELINE -o %1 %2 >/dev/null 2>&1")
                                .arg(CGlobal::shellQuote(q(image)), CGlobal::shellQuote(q(src)));
    // A failing ASSERT leaves only this helper and not the calling test, which then goes on
    // without a usable image.
    ASSERT_EQ(CGlobal::runSystemCommand(command, false), 0);
}

bool isMounted(const QString& mountPoint)
{
    // mountpoint exits with 0 only for a directory that is a mount point, so a missing directory
    // counts as not mounted.
    return CGlobal::runProgramStatus(QStringLiteral("mountpoint"), {QStringLiteral("-q"), mountPoint}, false) == 0;
}

class MountHelpers : public HostProbes
{
protected:
    void TearDown() override
    {
        // Nothing may stay mounted inside the root when it is removed.
        for (const QString& mp : {CGlobal::virtualMediaMountPoint(), rootPath("/mnt/iso")}) {
            // Unmounts with fusermount directly instead of the helper under test, so a failure in
            // that helper does not also spoil the cleanup.
            if (isMounted(mp)) {
                CGlobal::runSystemCommand(QStringLiteral("fusermount -u ") + CGlobal::shellQuote(mp), false);
            }
        }
        HostProbes::TearDown();
    }
};
} // namespace

TEST_F(MountHelpers, DriveNamesComeFromTheCdromInformationFile)
{
    // Starting with two old names makes it visible whether a call replaces the list or leaves it
    // alone.
    QStringList drives = {QStringLiteral("old1"), QStringLiteral("old2")};
    CGlobal::listCdromDrives(drives);
    EXPECT_EQ(drives.size(), 2) << "a missing file changes nothing";

    nuvtest::writeFile(nuvtest::path("/proc/sys/dev/cdrom/info"), "CD-ROM information\ndrive speed:\t\t24\n");
    CGlobal::listCdromDrives(drives);
    // The file exists but has no line of drive names, so the old entries stay, and the logged
    // count of 2 is theirs.
    EXPECT_EQ(drives, QStringList({QStringLiteral("old1"), QStringLiteral("old2")}));
    EXPECT_TRUE(logged("Found [2] number of CDROm devices"));

    nuvtest::sim::writeCdromInfo({"sr1", "sr0"});
    CGlobal::listCdromDrives(drives);
    EXPECT_EQ(drives, QStringList({QStringLiteral("sr1"), QStringLiteral("sr0")}));
    // A line of names without any name does empty the list, and its upper-case label shows that
    // case is ignored.
    nuvtest::writeFile(nuvtest::path("/proc/sys/dev/cdrom/info"), "DRIVE NAME:\n");
    CGlobal::listCdromDrives(drives);
    EXPECT_TRUE(drives.isEmpty());
}

TEST_F(MountHelpers, VirtualDriveIsKnownByVendorAndModel)
{
    // Trailing blanks in the vendor are ignored, as in sr1, but its case counts, as in sr2. The
    // model has to match too, so the CD-ROM of sr3 is refused although its vendor is right.
    struct Row
    {
        const char* drive;
        const char* vendor; // null: no device files
        const char* model;
        int result;
    } rows[] = {
        {"sr0", "ZQ", "Virtual DVD-ROM", 0}, {"sr1", "Ombrix  ", "Virtual DVD-ROM", 0},
        {"sr2", "zq", "Virtual DVD-ROM", 1}, {"sr3", "ZQ", "Virtual CD-ROM", 1},
        {"sr4", nullptr, nullptr, 1},
    };
    for (const Row& row : rows) {
        m_syslog.clear();
        if (row.vendor != nullptr) {
            nuvtest::sim::writeBlockDevice(row.drive, row.vendor, row.model);
        }
        QString drive = QString::fromUtf8(row.drive);
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(drive), row.result) << row.drive;
        if (row.result == 0) {
            // The argument works in both directions: on success "sr0" is replaced by its device
            // path under the root, on failure it keeps the bare name.
            EXPECT_EQ(drive, rootPath(std::string("/dev/") + row.drive));
            EXPECT_TRUE(logged("Found Ombrix virtual media created device at")) << row.drive;
        } else {
            EXPECT_EQ(drive.toStdString(), row.drive);
        }
        if (row.result != 0 && row.vendor != nullptr) {
            EXPECT_TRUE(logged("Mounted devices does not match Ombrix virtual media")) << row.drive;
        }
    }
}

TEST_F(MountHelpers, RealImageMountsThroughTheStandInAndCanBeRead)
{
    nuvtest::sim::writeCdromInfo({"sr0"});
    nuvtest::sim::writeBlockDevice("sr0", "ZQ", "Virtual DVD-ROM");
    // The image is written at the device's own path, so mounting the device mounts a real file
    // system without any hardware.
    makeIso(nuvtest::path("/dev/sr0"), "baseline 2024.03\n");

    QStringList drives;
    CGlobal::listCdromDrives(drives);
    ASSERT_EQ(drives, QStringList(QStringLiteral("sr0")));
    QString device = drives.first();
    ASSERT_EQ(CGlobal::findVirtualMediaDevice(device), 0);
    ASSERT_EQ(CGlobal::mountVirtualMedia(device), 0);
    const QString mountPoint = CGlobal::virtualMediaMountPoint();
    EXPECT_EQ(mountPoint, rootPath("/media/zqnuvvmediaiso"));
    EXPECT_TRUE(isMounted(mountPoint));
    EXPECT_EQ(nuvtest::readFile(mountPoint.toStdString() + "/stage/readme.txt"), "baseline 2024.03\n");
    EXPECT_EQ(nuvtest::sim::calls("mount").back(),
              std::vector<std::string>({"--", device.toStdString(), mountPoint.toStdString()}));

    ASSERT_TRUE(CGlobal::unmountVirtualMedia(mountPoint));
    EXPECT_FALSE(isMounted(mountPoint));
    // Unmounting removes the mount point directory too, so a later exists() on it has to be false.
    EXPECT_FALSE(nuvtest::exists(mountPoint.toStdString()));
    EXPECT_EQ(nuvtest::sim::calls("umount").back(), std::vector<std::string>({"--", mountPoint.toStdString()}));
}

TEST_F(MountHelpers, ImageFileMountsAsALoopDevice)
{
    const std::string image = nuvtest::root() + "/baseline.iso";
    makeIso(image, "loop\n");
    const QString mountPoint = rootPath("/mnt/iso");
    ASSERT_EQ(CGlobal::mountIsoImage(q(image), mountPoint), 0);
    EXPECT_EQ(nuvtest::readFile(mountPoint.toStdString() + "/stage/readme.txt"), "loop\n");
    EXPECT_EQ(nuvtest::sim::calls("mount").back(),
              std::vector<std::string>({"-o", "loop", "--", image, mountPoint.toStdString()}));
    // The simulated mount keeps the options of its last call, which confirms that it took "loop"
    // as an option and not as an operand.
    EXPECT_EQ(nuvtest::readFile(nuvtest::sim::stateDir("mount") + "/last_options"), "loop\n");
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(mountPoint));
}

TEST_F(MountHelpers, FailedMountIsReportedAndLeavesNoMountPoint)
{
    const QString mountPoint = CGlobal::virtualMediaMountPoint();
    struct Row
    {
        const char* name;
        std::string device;
        bool forced;
    } rows[] = {
        {"missing device", nuvtest::path("/dev/sr9"), false},
        {"not an image", nuvtest::path("/dev/sr8"), false},
        {"mount refuses", nuvtest::path("/dev/sr7"), true},
    };
    nuvtest::writeFile(nuvtest::path("/dev/sr8"), "just text");
    for (const Row& row : rows) {
        // A forced exit status lives in a state file that outlasts the row, so it is deleted
        // before each round and set again only for the last one.
        m_syslog.clear();
        ::unlink((nuvtest::sim::stateDir("mount") + "/exit").c_str());
        if (row.forced) {
            // The image is valid here, so nothing but the forced status can make this mount fail.
            makeIso(row.device, "x");
            forceExit("mount", "32");
        }
        EXPECT_EQ(CGlobal::mountVirtualMedia(q(row.device)), 1) << row.name;
        // 32 is the status with which mount reports a failed mount, and all three causes end in
        // it.
        EXPECT_TRUE(logged("Mount command failed with status [32]")) << row.name << logText();
        EXPECT_FALSE(nuvtest::exists(mountPoint.toStdString())) << row.name;
        EXPECT_FALSE(isMounted(mountPoint)) << row.name;
    }
    // Mounting an image file at a mount point chosen by the caller has to clean up after a failure
    // in the same way.
    EXPECT_EQ(CGlobal::mountIsoImage(q(nuvtest::path("/dev/sr9")), rootPath("/mnt/iso")), 1);
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/mnt/iso")));
}

TEST_F(MountHelpers, FailedUnmountKeepsTheMountPoint)
{
    const QString mountPoint = CGlobal::virtualMediaMountPoint();
    // The directory exists but nothing is mounted on it, so umount fails; the directory must then
    // stay, since it is removed only after a successful unmount.
    nuvtest::makeDirs(mountPoint.toStdString());
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(mountPoint));
    EXPECT_TRUE(logged("Unmount command returned 32"));
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());
}
