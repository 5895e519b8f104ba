#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The software TPM behind a stand-in: a local stream socket that takes a resource
// manager's framing (command 8, locality, length, command) and answers a length,
// the response and an acknowledgement.
namespace tpmsim {

// -1 when the socket cannot be reached.
int connectBackend(const char* path);
// false on any transfer error or a non-zero acknowledgement.
bool exchange(int fd, const uint8_t* command, size_t length, std::vector<uint8_t>& response);

} // namespace tpmsim
