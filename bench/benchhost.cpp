/*
 * Lays out a host root on which the program finds the simulated controller, and supplies the path
 * and file helpers of the test support. prepareControllerHost makes the directories first, then
 * writes the esxcli wrapper, the PCI listing and a copy of the simulator's CA, so the simulator
 * must have written its CA by then. It works on the root it is given, while nuvtest::path goes by
 * NUV_ROOT in the driver's own environment.
 */
#include "benchhost.h"

#include "benchsupport.h"
#include "detect/detect.h"
#include "nuvtest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace benchsupport {

void prepareControllerHost(const std::string& root, const std::string& state)
{
    // Parents stand before their children, since mkdir makes one level at a time; root itself must
    // exist already.
    for (const char* d :
         {"/bin", "/etc", "/opt", "/opt/nuv", "/opt/nuv/tmp", "/opt/nuv/vital", "/sim", "/sim/state",
          "/sim/state/esxcli", "/vmfs", "/vmfs/devices", "/vmfs/devices/char", "/vmfs/devices/char/mem"}) {
        ::mkdir((root + d).c_str(), 0700);
    }
    writeText(root + "/bin/esxcli", "#!/bin/sh\nexec '" NUV_SOURCE_DIR "/sim/bin/esxcli' \"$@\"\n", 0755);
    // Two devices that show every id between them; the detection does not tell the fields apart.
    const std::vector<std::string> ids = NextGenerationPciIds();
    std::string devices;
    // Four ids to a device, the last id repeated to fill the final line: six ids give device .0
    // the ids 0 to 3 and device .1 the ids 4, 5, 5, 5.
    for (size_t first = 0; first < ids.size(); first += 4) {
        devices += "0000:01:00." + std::to_string(first / 4);
        for (size_t i = first; i < first + 4; ++i) {
            devices += " " + ids[std::min(i, ids.size() - 1)];
        }
        devices += " Management controller\n";
    }
    writeText(root + "/sim/state/esxcli/pci_devices", devices);
    std::ifstream ca(state + "/ca.pem", std::ios::binary);
    std::ostringstream text;
    text << ca.rdbuf();
    if (!ca || text.str().empty()) {
        throw std::runtime_error("cannot read the simulator's CA " + state + "/ca.pem");
    }
    writeText(root + "/etc/ombrix-ca.pem", text.str());
}

} // namespace benchsupport

// The test support's SMBIOS and app-token writers place their files through these.
namespace nuvtest {

std::string path(const std::string& absolute)
{
    const char* root = std::getenv("NUV_ROOT");
    return (root != nullptr ? std::string(root) : std::string()) + absolute;
}

void makeDirs(const std::string& dir, int mode)
{
    // The search starts past the leading slash: for /a/b/c the loop makes /a and /a/b, and the
    // mkdir after it makes /a/b/c itself.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
        ::mkdir(dir.substr(0, slash).c_str(), 0755);
    }
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + dir);
    }
    ::chmod(dir.c_str(), static_cast<mode_t>(mode));
}

void writeFile(const std::string& file, const std::string& content, int mode)
{
    benchsupport::writeText(file, content, static_cast<mode_t>(mode));
}

std::string readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace nuvtest
