#pragma once

#include <cstddef>
#include <string>

namespace ombrix {

// Lower-case hex of the bytes.
std::string toHex(const unsigned char* data, size_t n);
// Lower-case hex of that many random bytes; throws std::runtime_error without randomness.
std::string randomHex(size_t bytes);
// The bytes of a hex text, two characters a byte; false for an odd length or a non-hex character.
bool fromHex(const std::string& text, std::string& out);

} // namespace ombrix
