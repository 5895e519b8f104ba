// The ISO mounter against the simulated controller's virtual media, the host views the
// simulator presents (its own mounts of the image, CD-ROM drives) and the mount stand-in.
#include "cclock.h"
#include "cisomounter.h"
#include "stagingtest.h"

#include "jsontext.h"
#include "nuvtest.h"

using stagingtest::q;
using stagingtest::s;

namespace {

// Checks how CIsoMounter turns an inserted image into mount points and undoes it again. It looks
// for a mount the host made, falls back to mounting the new drive itself, and ejects the image
// when neither works. The fixture counts ejections and tool calls, which tells a host mount, only
// ejected at the end, from the mounter's own, which is unmounted too. Further tests cover the
// waits, floppies, a refused insertion, and the reading of the mount listing on which the USB key
// search rests. Since the logs grow during a case, tests drain or count them just before the step
// they measure.
class IsoMounter : public stagingtest::StagingTest
{
protected:
    void SetUp() override
    {
        StagingTest::SetUp();
        // A drive the host had before: never the one the insertion made.
        nuvtest::sim::writeCdromInfo({"sr0"});
        // The vendor here is not the "Other" that a row below sees rejected, so leaving sr0 out
        // has to rest on its having been there before the insertion.
        nuvtest::sim::writeBlockDevice("sr0", "Ombrix", "Virtual DVD-ROM");
    }
    // The ejections sent since the last call.
    int ejections()
    {
        // Reading the requests uses them up, so a second call in a row counts nothing and a call
        // to newRequests() alone resets the count.
        int n = 0;
        for (const Json::Value& entry : newRequests()) {
            const Json::Value body = nuvtest::parseJson(entry["body"].asString());
            // An ejection is a PATCH that sets Image to null. isMember has to be asked first,
            // because a const Json::Value answers null for a missing member too, and a PATCH of
            // something else would then count.
            n += entry["method"].asString() == "PATCH" && body.isMember("Image") && body["Image"].isNull() ? 1 : 0;
        }
        return n;
    }
    static size_t callCount(const char* tool)
    {
        // A tool that has not run yet may have no log, which counts as 0 calls.
        return nuvtest::exists(nuvtest::root() + "/sim/log/" + tool + ".calls") ? nuvtest::sim::calls(tool).size() : 0;
    }
};

const char kOwn[] = "<own>"; // the mounter's own mount point

} // namespace

// A host mount is enough when it holds packages or zq/swpackages. Otherwise the search goes on to
// the new drive, and a host mount found on the way stays in the list: the plain image with both
// presentations gives /mnt/host and then the own mount point. Without a usable drive the result is
// 1, the list is empty and the image is ejected.
TEST_F(IsoMounter, FindsTheImageWhereTheHostPutItOrMountsTheVirtualDrive)
{
    const std::string packages = makeImage("packages.iso", {{"packages/a.rpm", "a"}});
    const std::string zq = makeImage("zq.iso", {{"zq/swpackages/b.rpm", "b"}});
    const std::string plain = makeImage("plain.iso", {{"readme.txt", "no packages"}});
    struct Row
    {
        const char* name;
        std::string image;
        std::string presentation;
        // Marks the rows that end with a real mount; the failing rows run without /dev/fuse too.
        bool needsMount;
        int result;
        std::vector<std::string> mountPoints; // below the root, or kOwn
        bool staysInserted;
        const char* forcedMountExit;
    } rows[] = {
        {"host mount with packages", packages, R"("mountPoint":"mnt/host")", true, 0, {"/mnt/host"}, true, nullptr},
        {"host mount with zq/swpackages", zq, R"("mountPoint":"mnt/host")", true, 0, {"/mnt/host"}, true, nullptr},
        {"host mount without either, then the drive",
         plain,
         R"("mountPoint":"mnt/host","drives":[{"name":"sr1"}])",
         true,
         0,
         {"/mnt/host", kOwn},
         true,
         nullptr},
        {"the same mount count: the drive", plain, R"("drives":[{"name":"sr1"}])", true, 0, {kOwn}, true, nullptr},
        {"the first of two new drives",
         plain,
         R"("drives":[{"name":"sr1"},{"name":"sr2","vendor":"Other"}])",
         true,
         0,
         {kOwn},
         true,
         nullptr},
        {"a drive of another vendor",
         plain,
         R"("drives":[{"name":"sr1","vendor":"Other"}])",
         false,
         1,
         {},
         false,
         nullptr},
        {"nothing presented", plain, "", false, 1, {}, false, nullptr},
        {"the own mount fails", plain, R"("drives":[{"name":"sr1"}])", false, 1, {}, false, "32"},
    };
    for (const Row& row : rows) {
        if (row.needsMount && !canMount()) {
            std::cout << "skipped without /dev/fuse: " << row.name << "\n";
            continue;
        }
        SCOPED_TRACE(row.name);
        present(row.presentation);
        if (row.forcedMountExit != nullptr) {
            nuvtest::sim::setState("mount", "exit", row.forcedMountExit);
        }
        // Drops the requests made so far, so that the ejections counted below are those of
        // mountIso.
        newRequests();
        // The checks that sr0 and sr2 are not logged must see this row's messages alone.
        m_syslog.clear();
        CIsoMounter mounter(&adapter());
        // mountIso replaces what the list held, also when it fails: the old entry is in no
        // expected list.
        QStringList mountPoints = {QStringLiteral("left over")};
        ASSERT_EQ(mounter.mountIso(q(row.image), mountPoints, QStringLiteral("DVD")), row.result) << logText();
        QStringList expected;
        for (const std::string& mp : row.mountPoints) {
            expected << (mp == kOwn ? CGlobal::virtualMediaMountPoint() : q(nuvtest::path(mp)));
        }
        EXPECT_EQ(mountPoints, expected);
        EXPECT_EQ(dvdInserted(), row.staysInserted);
        // A failed mount ejects exactly once; a successful one leaves the ejection to dismountIso.
        EXPECT_EQ(ejections(), row.staysInserted ? 0 : 1);
        EXPECT_FALSE(logged("CDROM device sr2")) << "a drive after the virtual one is never examined";
        EXPECT_FALSE(logged("CDROM device sr0")) << "a drive the host had before is not new";
        for (const QString& mp : mountPoints) {
            // For the plain image the file itself must be readable there, which an empty directory
            // left as a mount point would not pass.
            EXPECT_TRUE(nuvtest::exists(s(mp) + (row.image == plain ? "/readme.txt" : "")));
        }
        if (!row.staysInserted) {
            EXPECT_FALSE(nuvtest::exists(s(CGlobal::virtualMediaMountPoint()))) << "no mount point left behind";
            ::unlink((nuvtest::sim::stateDir("mount") + "/exit").c_str());
            // The forced exit status is removed before the next row, and with the image already
            // ejected there is nothing to dismount.
            continue;
        }
        const size_t unmounts = callCount("umount");
        ASSERT_EQ(mounter.dismountIso(QStringLiteral("DVD")), 0);
        // With both /mnt/host and the own mount point in the list, umount still runs once, for the
        // own one.
        const bool own = expected.contains(CGlobal::virtualMediaMountPoint());
        EXPECT_EQ(callCount("umount"), unmounts + (own ? 1 : 0)) << "a host mount is only ejected";
        EXPECT_FALSE(isMounted(s(CGlobal::virtualMediaMountPoint())));
        EXPECT_FALSE(nuvtest::exists(s(CGlobal::virtualMediaMountPoint())));
        EXPECT_FALSE(dvdInserted());
        EXPECT_FALSE(isMounted(nuvtest::path("/mnt/host"))) << "the host lets go of an ejected image";
    }
}

// The waits for the host's mount and for the own mount end once the mount is listed, and
// last their whole bound (15 s, 5 s of program time) when it never comes.
TEST_F(IsoMounter, TheWaitsForAMountEndWhenItIsListed)
{
    if (!canMount()) {
        GTEST_SKIP() << "the host's mounts need /dev/fuse";
    }
    const std::string packages = makeImage("packages.iso", {{"packages/a.rpm", "a"}});
    const std::string plain = makeImage("plain.iso", {{"readme.txt", "no packages"}});
    // A mount that says it mounted but did not: the own mount is never listed.
    const std::string pretending = nuvtest::root() + "/pretending";
    nuvtest::writeFile(pretending + "/mount",
                       "#!/bin/sh\n[ \"$#\" -eq 0 ] && exec '" + nuvtest::simBinDir() + "/mount'\nexit 0\n", 0755);
    struct Row
    {
        const char* name;
        std::string image;
        const char* presentation;
        bool ownMountPretended;
        int result;
        // The bounds follow from the waits used up: none for a host mount at once, 15000 ms when
        // only the own mount comes, and 15000 + 5000 = 20000 ms when neither does. Staying below
        // 20000 in the second row shows that the own mount's wait ended early.
        qint64 atLeastMs;
        qint64 belowMs;
    } rows[] = {
        {"the host's mount at once", packages, R"("mountPoint":"mnt/host")", false, 0, 0, 15000},
        {"no host mount, the own one at once", plain, R"("drives":[{"name":"sr1"}])", false, 0, 15000, 20000},
        {"neither mount listed", plain, R"("drives":[{"name":"sr1"}])", true, 1, 20000, 1000000},
    };
    // Program time runs slowly enough here that reading the mount table counts for little.
    const nuvtest::ScopedEnv scale("NUV_TIME_SCALE", "5");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        present(row.presentation);
        const std::string path = (row.ownMountPretended ? pretending + ":" : std::string()) + std::getenv("PATH");
        // Lasts for one row: PATH is put back at the end of the pass, so the next row builds its
        // path from the plain one.
        const nuvtest::ScopedEnv mountFirst("PATH", path.c_str());
        CIsoMounter mounter(&adapter());
        QStringList mountPoints;
        // Measures in program time, as the bounds do, not in the scaled real time.
        CStopwatch took;
        took.start();
        EXPECT_EQ(mounter.mountIso(q(row.image), mountPoints, QStringLiteral("DVD")), row.result) << logText();
        const qint64 ms = took.elapsedMs();
        EXPECT_GE(ms, row.atLeastMs);
        EXPECT_LT(ms, row.belowMs);
        (void)mounter.dismountIso(QStringLiteral("DVD"));
    }
}

// A floppy image carries no bundle: the USB disk the host mounted is the image.
TEST_F(IsoMounter, AFloppyIsWhereTheHostMountedItsUsbDisk)
{
    // Adds a device that takes floppies before the image is presented.
    control(R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy"]})");
    present(R"("usbMountPoint":"media/floppy")");
    const std::string image = makeImage("keys.img", {{"biosActuatorZIP.sig", "s"}});
    CIsoMounter mounter(&adapter());
    QStringList mountPoints;
    // The media type chooses the road: with "Floppy" the one mount point is the USB disk's, and no
    // packages directory is looked for.
    ASSERT_EQ(mounter.mountIso(q(image), mountPoints, QStringLiteral("Floppy")), 0) << logText();
    EXPECT_EQ(mountPoints, QStringList(q(nuvtest::path("/media/floppy"))));
    EXPECT_EQ(nuvtest::readFile(nuvtest::path("/media/floppy/biosActuatorZIP.sig")), "s");
    EXPECT_EQ(mounter.dismountIso(QStringLiteral("Floppy")), 0);
    EXPECT_FALSE(nuvtest::exists(nuvtest::path("/media/floppy")));
    EXPECT_FALSE(dvdInserted());
}

TEST_F(IsoMounter, ABusyVirtualMediaAnswers29AtOnceAndEjectsNothing)
{
    const std::string image = makeImage("plain.iso", {{"readme.txt", "x"}});
    control(R"({"cmd":"virtual-media-limit","connections":0})");
    // Taken before the call, so that exactly one more listing can be expected: the one that
    // records the mounts from before the insertion.
    const size_t listings = callCount("mount");
    newRequests();
    CIsoMounter mounter(&adapter());
    QStringList mountPoints;
    EXPECT_EQ(mounter.mountIso(q(image), mountPoints, QStringLiteral("DVD")), 29);
    EXPECT_TRUE(logged("Ombrix Virtual Media is busy"));
    EXPECT_FALSE(logged("Waiting 15s")) << "no wait after a refused insertion";
    EXPECT_EQ(callCount("mount"), listings + 1) << "only the listing before the insertion";
    // The insertion was refused, so there is no image of the mounter's own to eject.
    EXPECT_EQ(ejections(), 0);
    EXPECT_TRUE(mountPoints.isEmpty());
}

TEST_F(IsoMounter, TheMountTableIsReadByFields)
{
    // Fields are split at blanks and the third is the mount point, so "data store" yields
    // /vmfs/volumes/data. "short line" has two fields and is skipped, as is the empty line, which
    // leaves a count of 2. The carriage return at the end does not reach the third field of the
    // last line.
    nuvtest::sim::setState("mount", "lines",
                           "/dev/sda1 on /vmfs/volumes/data store type vfat\n"
                           "short line\n"
                           "\n"
                           "tmpfs on /tmp type tmpfs\r\n");
    // Listing needs no controller, so the mounter gets no adapter here.
    CIsoMounter mounter(nullptr);
    int count = 7;
    // Unlike mountIso, the listing appends: "kept" stays in front and is not part of the count,
    // whereas the old count of 7 is overwritten.
    QStringList mountPoints = {QStringLiteral("kept")};
    mounter.listMountPoints(count, mountPoints);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(mountPoints,
              QStringList({QStringLiteral("kept"), QStringLiteral("/vmfs/volumes/data"), QStringLiteral("/tmp")}))
        << "a short line is skipped, a blank cuts the mount point";

    nuvtest::sim::setState("mount", "exit", "1");
    // The text has enough fields to pass for a table line: read as one, it would add "b" as a
    // mount point and make the count 1.
    nuvtest::sim::setState("mount", "stderr", "mount: a b c\n");
    count = 7;
    mountPoints.clear();
    mounter.listMountPoints(count, mountPoints);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(mountPoints.isEmpty()) << "standard error is no line of the table";
}

// The answer of getUsbMountPoints and its output say different things: false means that no USB key
// is listed, true with an empty text that keys are listed but none holds a matching file. A caller
// has to look at both.
TEST_F(IsoMounter, UsbKeysAreFoundByTheFilesOnThem)
{
    const std::string keyA = nuvtest::path("/vmfs/volumes/usb-a");
    const std::string keyB = nuvtest::path("/vmfs/volumes/usb-b");
    nuvtest::writeFile(keyA + "/notes.txt", "x");
    // A directory with a matching name on the first key, so that a search by name alone would stop
    // at the wrong key.
    nuvtest::makeDirs(keyA + "/settings.cfg");
    nuvtest::writeFile(keyB + "/settings.cfg", "y");
    QString found = QStringLiteral("old");
    EXPECT_FALSE(CIsoMounter::getUsbMountPoints(found, {QStringLiteral("*.cfg")}));
    EXPECT_TRUE(found.isEmpty());
    EXPECT_TRUE(logged("No mount points available for usb"));

    // Two lines are usable. The lone "usb" has no third field, and the disk's line does not
    // mention usb, so neither gives a mount point.
    nuvtest::sim::setState("mount", "lines",
                           "/dev/sdb1 on " + keyA + " type vfat (usb)\n" + "/dev/sdc1 on " + keyB +
                               " type vfat (usb)\n" + "usb\n" + "/dev/sda1 on /vmfs/volumes/disk type vfat\n");
    EXPECT_EQ(CIsoMounter::readUsbMountPoints(), q(keyA + " " + keyB)) << "the third field of each usb line";
    EXPECT_TRUE(CIsoMounter::getUsbMountPoints(found, {QStringLiteral("*.cfg")}));
    EXPECT_EQ(found, q(keyB)) << "a directory of that name is no file";
    EXPECT_TRUE(CIsoMounter::getUsbMountPoints(found, {QStringLiteral("*.xml")}));
    EXPECT_TRUE(found.isEmpty()) << "a key without the file: found, but no mount point";
    // The empty name comes first, so it has to be passed over for the second entry to be found.
    EXPECT_EQ(CIsoMounter::findMountPointWithFiles({QString(), q(keyA)}, {QStringLiteral("*.txt")}), q(keyA))
        << "an empty name is not the working directory";

    nuvtest::sim::setState("mount", "exit", "1");
    EXPECT_TRUE(CIsoMounter::readUsbMountPoints().isEmpty()) << "a failing listing";
    EXPECT_TRUE(logged("the floppy device path could not be found"));
    EXPECT_FALSE(nuvtest::exists("output.txt")) << "no file in the working directory";
}
