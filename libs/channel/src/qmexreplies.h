#pragma once

#include "ombrixblob.h"

#include "zqbuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Readers of the controller's replies. Each takes the reply buffer and its length and
// trusts nothing in it: lengths stated by the reply are checked against what the reply
// packet (its header Size, within the buffer) carries.
namespace QMEX {
namespace Reply {

// The bytes the reply packet carries: its header Size, at most the buffer length.
size_t CarriedLength(const uint8_t* reply, size_t bufferLength);

// NUL-terminated text of at most width bytes at offset (shorter when the reply ends).
std::string TextField(const uint8_t* reply, size_t bufferLength, size_t offset, size_t width);

// GetOEM repository chunk: length at 24 (at most 2048), data at 40.
bool RepositoryChunk(const uint8_t* reply, size_t bufferLength, const uint8_t** data, uint32_t* length);

// BLOB GetInfo: data length at 12, information block at 16 (its texts NUL-terminated).
bool BlobInfoBlock(const uint8_t* reply, size_t bufferLength, Ombrix::BLOB::Info* info, uint32_t* dataLength);

// BLOB Read: chunk length at 12, data at 16; cut to the length asked for.
bool BlobChunk(const uint8_t* reply, size_t bufferLength, uint32_t asked, const uint8_t** data, uint32_t* length);

// BLOB Redfish: reply-in-BLOB flag at 12, inline length at 16, inline text at 20.
bool RedfishAnswer(const uint8_t* reply, size_t bufferLength, bool* inBlob, const uint8_t** text, uint32_t* length);

// LegacyBLOB list: entry count at 40, "/"-separated names at 44; appends the names
// (zqsrv::String elements) to the list.
bool ListEntries(const uint8_t* reply, size_t bufferLength, uint32_t* count, zqsrv::Buffer& names);

} // namespace Reply
} // namespace QMEX
