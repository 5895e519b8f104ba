/*
 * Makes a virtual media image appear below a root directory the way a host would show it: as a
 * mounted disc, as CD drives with their system files, or as an extracted USB disk with a mount
 * line. setPresentation stores the arrangement, and imageChanged applies it when a device's image
 * changes, first withdrawing what that device showed before. What each device shows is recorded in
 * m_presented, which is what withdraw works from, also in the destructor. One mutex guards both
 * the arrangement and the records, and the private methods that rewrite files count on its being
 * held. Failures to present are reported on stderr, while a malformed arrangement is thrown back
 * to the caller.
 */
#include "mediapresenter.h"

#include "fileutil.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ombrix {

namespace {

const char kCdromInfo[] = "/proc/sys/dev/cdrom/info";
const char kDriveLine[] = "drive name:";
const char kMountLines[] = "/sim/state/mount/lines";

bool plainName(const std::string& name)
{
    // A newline in a drive name would split the line it is written to in the CD-ROM information.
    return isPlainFileName(name) && name.find('\n') == std::string::npos;
}

// A path below the root: relative, no empty or ".." parts.
bool relativeInside(const std::string& path)
{
    // "mnt/cd" passes, "/mnt" and "a/../b" do not. This matters because the USB mount point is
    // later deleted with all it holds, which must not reach outside the root.
    if (path.empty() || path[0] == '/') {
        return false;
    }
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

// Runs the program with the arguments, its output discarded; the exit status, or -1.
int runQuiet(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv) {
        // execvp wants non-const pointers and a closing null. They point into argv's own strings,
        // which outlive the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        // The simulator blocks its stop signals in every thread; a daemon (fuseiso) must
        // not inherit that, nor the simulator's sockets and pipes.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // Descriptors 0 to 2 now lead to /dev/null and everything above is closed; 1024 stands in
        // when the system names no limit.
        const long last = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (last > 0 ? last : 1024); ++fd) {
            ::close(fd);
        }
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A program that could not be run shows as 127 and one killed by a signal as -1, so callers
    // need only compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool copyFile(const std::string& from, const std::string& to)
{
    // The whole image passes through memory, once for each drive it is copied to.
    std::string content;
    if (!readFile(from, content)) {
        return false;
    }
    try {
        writeFileAtomic(to, content, 0644);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::string parentOf(const std::string& path)
{
    // "/r/dev/sr0" gives "/r/dev". A path without a slash comes back unchanged.
    return path.substr(0, path.rfind('/'));
}

void report(const std::string& what)
{
    std::cerr << "ombrix-sim: virtual media: " << what << "\n";
}

std::string relativePath(const Json::Value& value, const char* member)
{
    // A missing member reads as null and becomes the empty path, which later means that this kind
    // of mount is not presented.
    if (value.isNull()) {
        return std::string();
    }
    if (!value.isString() || !relativeInside(value.asString())) {
        throw std::runtime_error(std::string("\"") + member + "\" must be a relative path below the root");
    }
    return value.asString();
}

// Extracted files keep the image's modes; the owner may always change and remove them.
void makeOwnerWritable(const std::string& dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Directories also need the execute bit, without which their entries can be neither reached
    // nor removed.
    const auto add = fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec;
    fs::permissions(dir, add, fs::perm_options::add, error);
    // A directory gets its new mode before the increment steps into it, so one the image left
    // unreadable can still be walked. The walk ends at the first error.
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // Changing the mode of a link would change its target, which may lie outside this
        // directory.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), it->is_directory() ? add : fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add, error);
        }
    }
}

} // namespace

MediaPresenter::MediaPresenter(std::string root, std::string stateDir)
    : m_root(std::move(root)), m_stateDir(std::move(stateDir))
{
}

MediaPresenter::~MediaPresenter()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_presented) {
        withdraw(entry.second);
    }
}

void MediaPresenter::setPresentation(const Json::Value& request)
{
    // Filled in apart from m_next, so a request that throws half way leaves the earlier
    // arrangement in force.
    Presentation next;
    next.mountPoint = relativePath(request["mountPoint"], "mountPoint");
    next.usbMountPoint = relativePath(request["usbMountPoint"], "usbMountPoint");
    const Json::Value& drives = request["drives"];
    if (!drives.isNull() && !drives.isArray()) {
        throw std::runtime_error("\"drives\" must be a list of drives");
    }
    for (const Json::Value& d : drives) {
        Drive drive;
        if (d.isObject() && d["name"].isString()) {
            drive.name = d["name"].asString();
        }
        if (!plainName(drive.name)) {
            throw std::runtime_error("a drive needs a plain \"name\"");
        }
        if (d.isMember("vendor")) {
            drive.vendor = d["vendor"].asString();
        }
        if (d.isMember("model")) {
            drive.model = d["model"].asString();
        }
        next.drives.push_back(drive);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Takes effect at the next image change; what is presented now stays as it is.
    m_next = next;
}

void MediaPresenter::imageChanged(const std::string& device, const Json::Value& image, bool removable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto old = m_presented.find(device);
    if (old != m_presented.end()) {
        // Must precede the new presentation: both may use the same mount point and drive names,
        // and a later undo would remove the new files.
        withdraw(old->second);
        m_presented.erase(old);
    }
    // Anything but a text, such as null, means the device is now empty, and the withdrawal above
    // was all there was to do.
    if (!image.isString()) {
        return;
    }
    const std::string address = image.asString();
    // The part after the last slash: "/images/disk.iso" gives "disk.iso". Without a slash rfind
    // gives npos, and npos + 1 wraps to 0, so the whole text is the name. The image is looked up
    // locally, not fetched.
    const std::string name = address.substr(address.rfind('/') + 1);
    if (!plainName(name) || !fileExists(m_stateDir + "/" + name)) {
        report("no image \"" + name + "\" in the state directory; nothing presented");
        return;
    }
    const std::string imageFile = m_stateDir + "/" + name;
    m_presented[device] = removable ? presentAsUsb(imageFile, device) : present(imageFile);
}

// Returns an empty record unless the extraction succeeded, so that withdraw later has nothing to
// undo.
MediaPresenter::Presented MediaPresenter::presentAsUsb(const std::string& imageFile, const std::string& device)
{
    Presented presented;
    if (m_next.usbMountPoint.empty()) {
        return presented;
    }
    const std::string dir = m_root + "/" + m_next.usbMountPoint;
    std::error_code error;
    // Clears whatever an earlier presentation left, so the directory holds this image's files
    // only.
    std::filesystem::remove_all(dir, error);
    try {
        makeDirs(dir, 0755);
    } catch (const std::exception& e) {
        report(e.what());
        return presented;
    }
    // xorriso refuses to copy files out to disk unless osirrox is switched on.
    if (runQuiet({"xorriso", "-osirrox", "on", "-indev", imageFile, "-extract", "/", dir}) != 0) {
        report("xorriso could not read the image " + imageFile);
        // A half-finished extraction may already hold read-only directories, which would stop the
        // removal.
        makeOwnerWritable(dir);
        std::filesystem::remove_all(dir, error);
        return presented;
    }
    makeOwnerWritable(dir);
    presented.usbMountPoint = dir;
    // A device ending in "/2" is listed as "usb-2". The line is kept in the record because
    // withdraw must find it again character for character.
    presented.usbLine =
        "/vmfs/devices/disks/usb-" + device.substr(device.rfind('/') + 1) + " on " + dir + " type vfat (ro,relatime)";
    changeMountLines(presented.usbLine, true);
    return presented;
}

// Copies every line but the given one and appends it when adding, so adding a line twice still
// leaves it once, at the end. A missing file counts as empty.
void MediaPresenter::changeMountLines(const std::string& line, bool add) const
{
    const std::string file = m_root + kMountLines;
    std::string text;
    std::string out;
    if (readFile(file, text)) {
        std::stringstream lines(text);
        std::string existing;
        while (std::getline(lines, existing)) {
            if (existing != line) {
                out += existing + "\n";
            }
        }
    }
    if (add) {
        out += line + "\n";
    }
    try {
        makeDirs(parentOf(file), 0755);
        writeFileAtomic(file, out, 0644);
    } catch (const std::exception& e) {
        report(e.what());
    }
}

// The mount and the drives are independent: when the mount fails the drives are still set up, and
// a drive that fails does not stop the next.
MediaPresenter::Presented MediaPresenter::present(const std::string& imageFile)
{
    Presented presented;
    if (!m_next.mountPoint.empty()) {
        const std::string dir = m_root + "/" + m_next.mountPoint;
        try {
            makeDirs(dir, 0755);
            if (runQuiet({"fuseiso", imageFile, dir}) == 0) {
                // Recorded only once mounted, so withdraw does not try to unmount a directory that
                // never was.
                presented.mountPoint = dir;
            } else {
                report("fuseiso could not mount the image at " + dir);
                ::rmdir(dir.c_str());
            }
        } catch (const std::exception& e) {
            report(e.what());
        }
    }
    std::vector<std::string> names;
    for (const Drive& drive : m_next.drives) {
        const std::string device = m_root + "/sys/block/" + drive.name + "/device";
        try {
            makeDirs(device, 0755);
            makeDirs(m_root + "/dev", 0755);
            writeFileAtomic(device + "/vendor", drive.vendor + "\n", 0644);
            writeFileAtomic(device + "/model", drive.model + "\n", 0644);
        } catch (const std::exception& e) {
            report(e.what());
            // A drive without its description files is left out of the listing and of the record.
            continue;
        }
        if (!copyFile(imageFile, m_root + "/dev/" + drive.name)) {
            report("the image could not be copied to dev/" + drive.name);
        }
        // Done even when the image copy failed, so the drive is listed and withdraw removes its
        // files.
        names.push_back(drive.name);
    }
    if (!names.empty()) {
        // New drives go first, then those already listed, without repeats: presenting sr1 while
        // "sr0 sr1" is listed gives "sr1 sr0".
        std::vector<std::string> listed = names;
        for (const std::string& n : listedDrives()) {
            bool presentedNow = false;
            for (const std::string& p : names) {
                presentedNow = presentedNow || p == n;
            }
            if (!presentedNow) {
                listed.push_back(n);
            }
        }
        writeDrives(listed);
    }
    presented.drives = names;
    return presented;
}

// Undoes what the record names and leaves drives presented for other devices in the listing.
void MediaPresenter::withdraw(const Presented& presented)
{
    if (!presented.usbMountPoint.empty()) {
        changeMountLines(presented.usbLine, false);
        std::error_code error;
        std::filesystem::remove_all(presented.usbMountPoint, error);
    }
    if (!presented.mountPoint.empty()) {
        // The directory can be removed only after the unmount, as rmdir fails on a mount point.
        if (runQuiet({"fusermount", "-u", presented.mountPoint}) != 0) {
            report("fusermount could not unmount " + presented.mountPoint);
        }
        ::rmdir(presented.mountPoint.c_str());
    }
    if (presented.drives.empty()) {
        return;
    }
    std::vector<std::string> listed;
    for (const std::string& n : listedDrives()) {
        bool withdrawn = false;
        for (const std::string& p : presented.drives) {
            withdrawn = withdrawn || p == n;
        }
        if (!withdrawn) {
            listed.push_back(n);
        }
    }
    // The listing is rewritten before the files go, so a reader is not sent to a drive whose files
    // have just been deleted.
    writeDrives(listed);
    for (const std::string& name : presented.drives) {
        const std::string device = m_root + "/sys/block/" + name + "/device";
        // Files first, then the directories from the inside out, because rmdir takes only empty
        // ones.
        removeFile(device + "/vendor");
        removeFile(device + "/model");
        ::rmdir(device.c_str());
        ::rmdir(parentOf(device).c_str());
        removeFile(m_root + "/dev/" + name);
    }
}

std::vector<std::string> MediaPresenter::listedDrives() const
{
    std::string text;
    std::vector<std::string> names;
    if (!readFile(m_root + kCdromInfo, text)) {
        return names;
    }
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The sizeof counts the closing NUL, hence the - 1.
        if (line.compare(0, sizeof(kDriveLine) - 1, kDriveLine) != 0) {
            continue;
        }
        std::stringstream words(line.substr(sizeof(kDriveLine) - 1));
        std::string word;
        while (words >> word) {
            names.push_back(word);
        }
        // Only the first such line counts, the same one that writeDrives replaces.
        break;
    }
    return names;
}

// Replaces the first drive line and keeps the others as they are. Names sr1 and sr0 give the
// prefix, two tabs, "sr1", a tab and "sr0", which listedDrives splits again at the white space.
void MediaPresenter::writeDrives(const std::vector<std::string>& names) const
{
    std::string driveLine = std::string(kDriveLine) + "\t";
    for (const std::string& n : names) {
        driveLine += "\t" + n;
    }
    const std::string file = m_root + kCdromInfo;
    std::string text;
    std::string out;
    bool replaced = false;
    if (readFile(file, text)) {
        std::stringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!replaced && line.compare(0, sizeof(kDriveLine) - 1, kDriveLine) == 0) {
                line = driveLine;
                replaced = true;
            }
            out += line + "\n";
        }
    } else {
        out = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n";
    }
    // Covers both a file that was missing and one that had no drive line.
    if (!replaced) {
        out += driveLine + "\n";
    }
    try {
        makeDirs(parentOf(file), 0755);
        writeFileAtomic(file, out, 0644);
    } catch (const std::exception& e) {
        report(e.what());
    }
}

} // namespace ombrix
