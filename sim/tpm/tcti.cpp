// libnuvsimtcti.so: an access-broker TCTI library for tests. It forwards each command
// to the software TPM socket named by NUV_SIM_TCTI_SOCKET and hands the response back,
// followed by NUV_SIM_TCTI_PAD filler bytes (0xEE) that a client must not take for
// part of the response.
#include "backend.h"

#include <tss2/tss2_tcti.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

const uint64_t kMagic = 0x6e75767369746363ULL;

struct SimContext
{
    // This must stay the first member: the caller's TSS2_TCTI_CONTEXT pointer and the SimContext
    // pointer are cast to each other.
    TSS2_TCTI_CONTEXT_COMMON_V1 common;
    int fd;
    size_t pad;
    size_t pendingSize;
    uint8_t pending[8192];
};

SimContext* sim(TSS2_TCTI_CONTEXT* context)
{
    auto* c = reinterpret_cast<SimContext*>(context);
    return c != nullptr && c->common.magic == kMagic ? c : nullptr;
}

TSS2_RC transmit(TSS2_TCTI_CONTEXT* context, size_t size, const uint8_t* command)
{
    SimContext* c = sim(context);
    if (c == nullptr || command == nullptr) {
        return TSS2_TCTI_RC_BAD_REFERENCE;
    }
    // The connection is made on the first command, so init succeeds even when no socket is there
    // yet.
    if (c->fd < 0) {
        c->fd = tpmsim::connectBackend(std::getenv("NUV_SIM_TCTI_SOCKET"));
        if (c->fd < 0) {
            return TSS2_TCTI_RC_IO_ERROR;
        }
    }
    std::vector<uint8_t> response;
    // The whole reply is held here until receive fetches it. With a 10-byte response and a pad of
    // 4, pendingSize becomes 14.
    if (!tpmsim::exchange(c->fd, command, size, response) || response.size() + c->pad > sizeof(c->pending)) {
        return TSS2_TCTI_RC_IO_ERROR;
    }
    std::memcpy(c->pending, response.data(), response.size());
    std::memset(c->pending + response.size(), 0xEE, c->pad);
    c->pendingSize = response.size() + c->pad;
    return TSS2_RC_SUCCESS;
}

TSS2_RC receive(TSS2_TCTI_CONTEXT* context, size_t* size, uint8_t* response, int32_t)
{
    SimContext* c = sim(context);
    if (c == nullptr || size == nullptr) {
        return TSS2_TCTI_RC_BAD_REFERENCE;
    }
    // A null buffer asks for the size only, and the pending response stays for the next call.
    if (response == nullptr) {
        *size = c->pendingSize;
        return TSS2_RC_SUCCESS;
    }
    // Nothing is dropped here, so the caller can try again with a larger buffer.
    if (*size < c->pendingSize) {
        return TSS2_TCTI_RC_INSUFFICIENT_BUFFER;
    }
    std::memcpy(response, c->pending, c->pendingSize);
    *size = c->pendingSize;
    c->pendingSize = 0;
    return TSS2_RC_SUCCESS;
}

void finalize(TSS2_TCTI_CONTEXT* context)
{
    SimContext* c = sim(context);
    if (c != nullptr && c->fd >= 0) {
        ::close(c->fd);
        // Marking the descriptor as gone keeps a second finalize from closing a number that may
        // since belong to another file.
        c->fd = -1;
    }
}

TSS2_RC init(TSS2_TCTI_CONTEXT* context, size_t* size, const char*)
{
    if (size == nullptr) {
        return TSS2_TCTI_RC_BAD_VALUE;
    }
    // Callers run init twice: first without a context to learn how much memory to allocate, then
    // with that memory.
    if (context == nullptr) {
        *size = sizeof(SimContext);
        return TSS2_RC_SUCCESS;
    }
    if (*size < sizeof(SimContext)) {
        return TSS2_TCTI_RC_INSUFFICIENT_BUFFER;
    }
    auto* c = reinterpret_cast<SimContext*>(context);
    std::memset(c, 0, sizeof(*c));
    c->common.magic = kMagic;
    c->common.version = 1;
    c->common.transmit = transmit;
    c->common.receive = receive;
    c->common.finalize = finalize;
    // The memset left 0, a valid descriptor; without -1, transmit would skip connecting and
    // finalize would close standard input.
    c->fd = -1;
    const char* pad = std::getenv("NUV_SIM_TCTI_PAD");
    c->pad = pad != nullptr ? std::strtoul(pad, nullptr, 10) : 0;
    return TSS2_RC_SUCCESS;
}

const TSS2_TCTI_INFO kInfo = {2, "nuv-sim", "test stand-in of the access broker", "", init};

} // namespace

// The TCTI loader looks this symbol up by name at run time, hence the C linkage and default
// visibility.
extern "C" __attribute__((visibility("default"))) const TSS2_TCTI_INFO* Tss2_Tcti_Info(void)
{
    return &kInfo;
}
