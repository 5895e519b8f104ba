#pragma once

#include "tunl.h"

#include "zqbuffer.h"

#include <cstdint>

// The controller's BLOB store over the host channel: named data objects addressed by a
// namespace and a key, each with an information block and its data, written and read
// in chunks of one packet; and Redfish requests carried as HTTP text through it.
namespace Ombrix {
namespace BLOB {

#pragma pack(push, 1)
// The information block of a BLOB (368 bytes); texts are NUL-terminated in their width.
struct Info
{
    uint32_t kind;
    char contentType[64];
    char contentEncoding[32];
    char etag[64];
    char creator[64];
    char extra[140];
};
#pragma pack(pop)
static_assert(sizeof(Info) == 368, "the information block is 368 bytes");

// Results of the operations.
enum : int {
    kSuccess = 0,
    kInvalidArguments = 2,
    kTransactionFailed = 65535,
};

// Chunks of Write and Read, and the longest request Redfish sends inline.
constexpr uint32_t kMaxChunk = 3820;
// Read refuses BLOBs above 32 MiB.
constexpr uint32_t kMaxReadLength = 0x2000000;

// The default information block of Create.
Info DefaultInfo();

int Create(TUNL::Channel* channel, const char* nameSpace, const char* key, const Info* info = nullptr,
           const char* ifNoneMatch = nullptr);
int Write(TUNL::Channel* channel, const char* nameSpace, const char* key, const void* data, uint32_t length,
          const char* ifMatch = nullptr, const char* newEtag = nullptr);
int GetInfo(TUNL::Channel* channel, const char* nameSpace, const char* key, Info* info, uint32_t* dataLength);
int Read(TUNL::Channel* channel, const char* nameSpace, const char* key, zqsrv::Buffer* data, Info* info = nullptr,
         const char* ifMatch = nullptr);
int Delete(TUNL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch = nullptr);
int Finalize(TUNL::Channel* channel, const char* nameSpace, const char* key, const char* ifMatch = nullptr);
// The names in the namespace, as zqsrv::String elements of the buffer (free them with
// zqsrv::ArrayFree<zqsrv::String>).
int List(TUNL::Channel* channel, const char* nameSpace, zqsrv::Buffer* names);
// Sends the HTTP request text and hands back the controller's HTTP reply text.
int Redfish(TUNL::Channel* channel, const char* request, uint32_t length, zqsrv::Buffer* reply);

} // namespace BLOB
} // namespace Ombrix
