/*
 * Drives the simulator's virtual media from both ends: Redfish requests insert and eject images,
 * and the files a host would see are then read back under the test root. Devices are first added
 * through sim.control, which returns the URI that later PATCH requests use; an Image address
 * inserts and null ejects. What the host gets follows the drives and mount points named by
 * virtual-media-present, and the image must already lie in the simulator's state directory under
 * the last part of its address.
 */
#include "childprocess.h"
#include "nuvtest.h"
#include "simfixture.h"

#include <string>
#include <unistd.h>

using simtest::CurlResult;

using VirtualMediaTest = SimTest;

TEST_F(VirtualMediaTest, DevicesTakeAndGiveBackImagesWithinTheConnectionLimit)
{
    const std::string cd =
        simtest::parse(sim.control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["CD","DVD"]})"))["uri"]
            .asString();
    const std::string floppy = simtest::parse(sim.control(
        R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy","USBStick"]})"))["uri"]
                                   .asString();
    EXPECT_EQ(cd, "/redfish/v1/Managers/1/VirtualMedia/CD1");
    const std::string token = login();
    // Follows the links as a client would, from the collection through its only member to the
    // media, instead of building the path.
    const Json::Value managers = call("GET", "/redfish/v1/Managers/", token).json();
    ASSERT_EQ(managers["Members"].size(), 1u);
    const std::string media = call("GET", managers["Members"][0]["@odata.id"].asString(), token)
                                  .json()["VirtualMedia"]["@odata.id"]
                                  .asString();
    EXPECT_EQ(call("GET", media, token).json()["Members"].size(), 2u);

    const std::string image = R"({"Image":"http://127.0.0.1:8080/images/baseline.iso"})";
    // The slash at the end must not matter: the request still reaches the device that cd names.
    CurlResult r = call("PATCH", cd + "/", token, image);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json()["Inserted"].asBool());
    EXPECT_EQ(r.json()["ImageName"].asString(), "baseline.iso");
    EXPECT_EQ(r.json()["ConnectedVia"].asString(), "URI");

    // CD1 already holds a connection, so a limit of 1 is used up and the floppy's insertion must
    // fail.
    sim.control(R"({"cmd":"virtual-media-limit","connections":1})");
    r = call("PATCH", floppy, token, image);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("Maximum number of connections are already established"), std::string::npos) << r.body;
    EXPECT_FALSE(call("GET", floppy, token).json()["Inserted"].asBool());
    EXPECT_EQ(call("PATCH", cd, token, image).status, 200) << "the device holding a connection may change its image";

    // Null ejects and gives the connection back, which the floppy's PATCH below then takes.
    r = call("PATCH", cd, token, R"({"Image":null})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["Inserted"].asBool());
    EXPECT_TRUE(r.json()["Image"].isNull());
    EXPECT_EQ(call("PATCH", floppy, token, image).status, 200) << "the connection is free again";

    // An Image that is neither text nor null is refused, even on a device that exists and is
    // empty.
    EXPECT_EQ(call("PATCH", cd, token, R"({"Image":7})").status, 400);
    EXPECT_EQ(call("PATCH", cd, token, R"({"WriteProtected":false})").status, 200) << "other members: the tree";
    const Json::Value log = simtest::parse(sim.requestLog());
    EXPECT_EQ(log[log.size() - 1]["body"].asString(), R"({"WriteProtected":false})") << "logged as sent";
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-add","id":"a/b","mediaTypes":[]})"), std::runtime_error);
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-limit","connections":-2})"), std::runtime_error);
}

// An inserted image as the host sees it: CD-ROM drives with their vendor, model and
// device file, or the host's own read-only mount; an ejection withdraws both.
TEST_F(VirtualMediaTest, AnInsertedImageIsPresentedToTheHostUntilItIsEjected)
{
    const std::string root = nuvtest::root();
    const std::string source = root + "/image";
    nuvtest::writeFile(source + "/packages/a.rpm", "package");
    // Builds a real ISO image in the state directory. Its name, baseline.iso, must match the last
    // part of the address inserted below.
    nuvtest::ChildProcess xorriso;
    xorriso.arguments = {
        "/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", sim.stateDir() + "/baseline.iso", source};
    const nuvtest::ChildResult made = nuvtest::runChild(xorriso);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The host starts with one drive of its own, sr0, which must still be listed during and after
    // the insertion.
    nuvtest::writeFile(root + "/proc/sys/dev/cdrom/info", "CD-ROM information\n\ndrive name:\t\tsr0\n");
    const std::string cd =
        simtest::parse(sim.control(R"({"cmd":"virtual-media-add","id":"CD1","mediaTypes":["DVD"]})"))["uri"].asString();
    // Mounting needs read and write access to /dev/fuse. Without it the mount point is left out
    // and the check of the mounted package is skipped, while the drives are still tested.
    const bool canMount = ::access("/dev/fuse", R_OK | W_OK) == 0;
    sim.control(
        std::string(R"({"cmd":"virtual-media-present","drives":[{"name":"sr1"},{"name":"sr2","vendor":"Other"}])") +
        (canMount ? R"(,"mountPoint":"mnt/cd")" : "") + "}");
    const std::string token = login();
    ASSERT_EQ(call("PATCH", cd, token, R"({"Image":"http://127.0.0.1/x/baseline.iso"})").status, 200);
    // The new drives are listed ahead of the host's own one.
    EXPECT_EQ(nuvtest::readFile(root + "/proc/sys/dev/cdrom/info"),
              "CD-ROM information\n\ndrive name:\t\tsr1\tsr2\tsr0\n");
    // sr1 was given no vendor and gets the default, while sr2 keeps the one it was given.
    EXPECT_EQ(nuvtest::readFile(root + "/sys/block/sr1/device/vendor"), "Ombrix\n");
    EXPECT_EQ(nuvtest::readFile(root + "/sys/block/sr1/device/model"), "Virtual DVD-ROM\n");
    EXPECT_EQ(nuvtest::readFile(root + "/sys/block/sr2/device/vendor"), "Other\n");
    EXPECT_EQ(nuvtest::readFile(root + "/dev/sr1"), nuvtest::readFile(sim.stateDir() + "/baseline.iso"));
    if (canMount) {
        EXPECT_EQ(nuvtest::readFile(root + "/mnt/cd/packages/a.rpm"), "package");
    }

    ASSERT_EQ(call("PATCH", cd, token, R"({"Image":null})").status, 200);
    EXPECT_EQ(nuvtest::readFile(root + "/proc/sys/dev/cdrom/info"), "CD-ROM information\n\ndrive name:\t\tsr0\n");
    for (const char* gone : {"/sys/block/sr1", "/sys/block/sr2", "/dev/sr1", "/mnt/cd"}) {
        EXPECT_FALSE(nuvtest::exists(root + gone)) << gone;
    }

    // An image the state directory lacks is not presented; a bad switch is refused.
    ASSERT_EQ(call("PATCH", cd, token, R"({"Image":"http://127.0.0.1/x/missing.iso"})").status, 200);
    // The PATCH still succeeds, so a missing image shows in the absent device file and not in the
    // status.
    EXPECT_FALSE(nuvtest::exists(root + "/dev/sr1"));
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-present","mountPoint":"../out"})"), std::runtime_error);
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-present","drives":[{"name":"a/b"}]})"), std::runtime_error);
}

// A floppy or USB stick reaches the host as a USB disk: the image's files in a directory
// and its line among the mount stand-in's lines, until it is ejected.
TEST_F(VirtualMediaTest, ARemovableMediumIsPresentedAsAUsbDisk)
{
    const std::string root = nuvtest::root();
    nuvtest::writeFile(root + "/floppy/biosActuatorZIP.sig", "signature");
    nuvtest::ChildProcess xorriso;
    xorriso.arguments = {"/usr/bin/xorriso",           "-as",           "mkisofs", "-quiet", "-R", "-J", "-o",
                         sim.stateDir() + "/keys.img", root + "/floppy"};
    ASSERT_EQ(nuvtest::runChild(xorriso).exitCode, 0);
    // The key's line stands for a USB stick that is already mounted. It must come first while the
    // floppy is in and be the sole line again after the ejection.
    const std::string lines = root + "/sim/state/mount/lines";
    const std::string key = "/dev/sdb1 on /vmfs/volumes/key type vfat (usb)\n";
    nuvtest::writeFile(lines, key);
    const std::string floppy = simtest::parse(sim.control(
        R"({"cmd":"virtual-media-add","id":"Floppy1","mediaTypes":["Floppy","USBStick"]})"))["uri"]
                                   .asString();
    // Both mount points are given, so the test can tell that a floppy uses usbMountPoint and
    // leaves mnt/cd alone. They are relative to the test root; an absolute one is refused at the
    // end.
    sim.control(R"({"cmd":"virtual-media-present","usbMountPoint":"media/floppy","mountPoint":"mnt/cd"})");
    const std::string token = login();
    ASSERT_EQ(call("PATCH", floppy, token, R"({"Image":"https://127.0.0.1/f/keys.img"})").status, 200);
    EXPECT_EQ(nuvtest::readFile(root + "/media/floppy/biosActuatorZIP.sig"), "signature");
    // The device name ends in the id given to virtual-media-add: Floppy1 becomes usb-Floppy1.
    EXPECT_EQ(nuvtest::readFile(lines),
              key + "/vmfs/devices/disks/usb-Floppy1 on " + root + "/media/floppy type vfat (ro,relatime)\n");
    EXPECT_FALSE(nuvtest::exists(root + "/mnt/cd")) << "the optical presentation is not a floppy's";

    ASSERT_EQ(call("PATCH", floppy, token, R"({"Image":null})").status, 200);
    EXPECT_EQ(nuvtest::readFile(lines), key);
    EXPECT_FALSE(nuvtest::exists(root + "/media/floppy"));
    EXPECT_THROW(sim.control(R"({"cmd":"virtual-media-present","usbMountPoint":"/abs"})"), std::runtime_error);
}
