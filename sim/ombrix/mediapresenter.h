#pragma once

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ombrix {

// What the host sees of an image in a virtual-media device, as the test sets it: a
// mount point below the root where the host mounted the image itself (read-only, with
// fuseiso), CD-ROM drives (each named on the "drive name:" line of
// proc/sys/dev/cdrom/info, its vendor and model under sys/block/<name>/device, the image
// at dev/<name> for the mount stand-in), both, or nothing. The image is the state
// directory's file named by the last path part of the device's "Image". A removable
// medium (a device offering "Floppy" or "USBStick") is presented instead as a USB disk the
// host mounted: the image's files (an ISO 9660 image, read with xorriso) in a directory
// below the root, and a line naming it, with "usb" in it, among the mount stand-in's
// extra lines (sim/state/mount/lines). An eject, a new image in the same device and the
// simulator's end withdraw what was presented.
class MediaPresenter
{
public:
    struct Drive
    {
        std::string name;
        std::string vendor = "Ombrix";
        std::string model = "Virtual DVD-ROM";
    };
    struct Presentation
    {
        std::string mountPoint; // relative to the root; empty: none
        std::vector<Drive> drives;
        std::string usbMountPoint; // removable media: relative to the root; empty: none
    };

    MediaPresenter(std::string root, std::string stateDir);
    ~MediaPresenter();
    MediaPresenter(const MediaPresenter&) = delete;
    MediaPresenter& operator=(const MediaPresenter&) = delete;

    // How later insertions are presented; throws std::runtime_error for names that are
    // not plain or a mount point that would leave the root.
    void setPresentation(const Json::Value& request);
    // The device took the image (a URL text) or gave its image back (null); removable
    // devices are presented as USB disks.
    void imageChanged(const std::string& device, const Json::Value& image, bool removable);

private:
    struct Presented
    {
        std::string mountPoint; // absolute; empty: none
        std::vector<std::string> drives;
        std::string usbMountPoint; // absolute; empty: none
        std::string usbLine;       // its line among the mount stand-in's lines
    };

    Presented present(const std::string& imageFile);
    Presented presentAsUsb(const std::string& imageFile, const std::string& device);
    // Adds or removes one line of the mount stand-in's extra lines.
    void changeMountLines(const std::string& line, bool add) const;
    void withdraw(const Presented& presented);
    // The drive names of the info file's "drive name:" line, newest first.
    std::vector<std::string> listedDrives() const;
    void writeDrives(const std::vector<std::string>& names) const;

    std::string m_root;
    std::string m_stateDir;
    std::mutex m_mutex;
    Presentation m_next;
    std::map<std::string, Presented> m_presented; // by device URI
};

} // namespace ombrix
