#pragma once

#include <cstdint>
#include <string>

namespace TpmCpp {

// The name of a TPM 2.0 response code ("HANDLE", "AUTH_FAIL", ...), taken after the
// format-one number bits are stripped; an unknown code gives its value in hex.
std::string ResponseCodeName(uint32_t responseCode);

// The name of a handle type, the top byte of a handle ("TRANSIENT", "PERSISTENT", ...).
std::string HandleTypeName(uint8_t handleType);

} // namespace TpmCpp
