#pragma once

#include "ombrixblob.h"
#include "qmexcommand.h"

// The BLOB-store commands: BLOB (0x011C) with its subcommands, and LegacyBLOB (0x0108)
// for listing. Each builder zeroes the request body, sets its fields and executes the
// command with its default time-out; a missing argument sets transaction status 22.
namespace QMEX {
namespace CMD {

class BLOB : private CommandPackets<4016, 4096>, public COMMAND
{
public:
    enum Subcommand : uint8_t { Create = 1, Write = 2, GetInfo = 3, Read = 4, Delete = 5, Finalize = 6, Redfish = 7 };

    explicit BLOB(TUNL::Channel* channel);

    bool CreateBlob(const char* nameSpace, const char* key, const Ombrix::BLOB::Info& info, const char* ifNoneMatch);
    bool WriteChunk(const char* nameSpace, const char* key, const char* ifMatch, uint32_t offset, const void* data,
                    uint32_t length, const char* newEtag);
    bool QueryInfo(const char* nameSpace, const char* key);
    bool ReadChunk(const char* nameSpace, const char* key, uint32_t offset, uint32_t length, const char* ifMatch);
    bool DeleteBlob(const char* nameSpace, const char* key, const char* ifMatch);
    bool FinalizeBlob(const char* nameSpace, const char* key, const char* ifMatch);
    // Prepares a Redfish request; either inline text or the name of a request BLOB.
    void PrepareRedfish(const char* replyNamespace, const char* replyKey);
    void SetRedfishInline(const char* text, uint32_t length);
    void SetRedfishBlob(const char* nameSpace, const char* key);

    // Readers of the last reply; false (and transaction status 71) when it does not parse.
    bool TakeInfo(Ombrix::BLOB::Info* info, uint32_t* dataLength);
    bool TakeChunk(uint32_t asked, const uint8_t** data, uint32_t* length);
    bool TakeRedfishAnswer(bool* inBlob, const uint8_t** text, uint32_t* length);

private:
    bool Build(Subcommand subcommand, const char* nameSpace, const char* key);
};

class LegacyBLOB : private CommandPackets<80, 4096>, public COMMAND
{
public:
    explicit LegacyBLOB(TUNL::Channel* channel);

    void PrepareList(const char* nameSpace);
    void SetStartIndex(uint32_t index);
    // Appends the names of the last reply; false (transaction status 71) when it does not parse.
    bool TakeEntries(uint32_t* count, zqsrv::Buffer& names);
};

} // namespace CMD
} // namespace QMEX
