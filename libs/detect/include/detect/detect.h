#pragma once

#include "vnic/tpmlogcontext.h"
#include "zqstring.h"

#include <cstdint>
#include <string>
#include <vector>

// The controller generation: 0 not determined, 1 to 7 the generation (7 is reached
// over the virtual NIC, 5 and 6 over the host channel), 100 an earlier generation
// known by its PCI ids whose number the channel did not give, 101 a generation above 7
// that the Redfish service root reports.
using OmbrixType = uint32_t;
enum : OmbrixType {
    kOmbrixUndetermined = 0,
    kOmbrixNextGeneration = 7,
    kOmbrixEarlierByPciIds = 100,
    kOmbrixAboveSeven = 101,
};

// The PCI id sets of the build (settings): each id "0x" and four lower-case hex digits,
// held sorted. The next generation's five: the maker's two vendor ids, the controller's
// two device ids and its subsystem id; the earlier generations' six: the same four and
// the subsystem ids of the two earlier generations.
std::vector<std::string> NextGenerationPciIds();
std::vector<std::string> EarlierGenerationPciIds();

namespace UTIL {

// Asks, in this order, the host's PCI inventory, the Redfish service root over the
// virtual NIC and the controller over the host channel which generation the controller
// is, and on the channel its security state (0 otherwise). The host app id (36
// characters) serves the log context only. 0 with both outputs set, or a negative
// ZQSRV_RC (-2 for a malformed id, before anything runs and with the outputs
// untouched). No exception leaves it. Runs on the caller's thread and may take long:
// up to ten esxcli runs with pauses of 10 s before the virtual NIC is tried.
int DetectOMBRIX(const zqsrv::String& hostAppId, OmbrixType& type, int32_t& securityState);

// "PRODGEN" of the service root's "Oem"."Zqx"."Moniker": 1 to 7 the generation, above 7
// 101, 0 leaves the type. 0, VNIC::ReadyToUse's code, the client's code, -3 (not
// JSON), -12 (status not 200), -16 (a member missing, PRODGEN without a digit), -35.
int DetectOMBRIXUsingVNIC(const zqsrv::String& hostAppId, OmbrixType& type);

// The controller status over a channel without channel security: 0 with a generation
// of 1 to 7 taken as the type, -1 when the status was not read, -35.
int DetectOMBRIXUsingQMEX(const zqsrv::String& hostAppId, OmbrixType& type);

} // namespace UTIL

// Up to ten readings of the PCI inventory with pauses of 10 s; 0 once a type was set,
// else the result of the last reading.
int DetectOMBRIXUsingPCID(const TPMLogContext& log, OmbrixType& type);

// One reading of "esxcli hardware pci list" ("/bin/esxcli" below the root path): 7 when
// all next-generation ids appear in its output, 100 when all but one of the earlier
// generations' ids do. 0 when a type was set, -1 when not, -35 on an exception.
int readPCIDsFromRIZere(const TPMLogContext& log, const std::vector<std::string>& nextGenerationIds,
                        const std::vector<std::string>& earlierGenerationIds, OmbrixType& type);

// The same classification for a hardware-id text ("VEN_xxxx", "DEV_xxxx" and
// "SUBSYS_ddddvvvv"): 7, 100 or 0 (all four ids in the set).
OmbrixType classifyHardwareId(const zqsrv::String& hardwareId, const std::vector<std::string>& nextGenerationIds,
                              const std::vector<std::string>& earlierGenerationIds);
