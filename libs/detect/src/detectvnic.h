#pragma once

#include "detect/detect.h"
#include "vnic/tpmlogcontext.h"
#include "zqstring.h"

// The reader of the virtual-NIC road: the generation that "PRODGEN" of the Redfish
// service root names. The body comes from the controller, or whatever answers there.
namespace detectvnic {

// 0 with type set; -3 for a body that is no JSON, -16 when the members are missing or
// "PRODGEN" holds no digit.
int readServiceRoot(const TPMLogContext& log, const zqsrv::String& body, OmbrixType& type);

} // namespace detectvnic
