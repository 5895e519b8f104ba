#pragma once

#include <string>

// A host root for the drivers that run the program against the simulated controller:
// the esxcli stand-in at its fixed path with the PCI ids of a next-generation
// controller, and the simulator's CA where the program looks for it. The SMBIOS table
// that leads to the simulator is the driver's own (tests/support/smbiosfile.h).
namespace benchsupport {

void prepareControllerHost(const std::string& root, const std::string& state);

} // namespace benchsupport
