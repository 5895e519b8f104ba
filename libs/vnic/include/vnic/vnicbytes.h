#pragma once

#include "zqstring.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Byte fields of the app-token requests: a length and the bytes, no terminator.
using ByteVector = std::vector<uint8_t>;

// 36 upper-case characters of a 16-byte UUID record: the first field as a
// little-endian 32-bit number, the next two as little-endian 16-bit numbers,
// then bytes 8-9 and 10-15 as they stand. out is emptied first.
void GuidToUpperString(const uint8_t uuid[16], zqsrv::String& out);

ByteVector BytesFromString(const zqsrv::String& text);
zqsrv::String StringFromBytes(const ByteVector& bytes);
ByteVector BytesFromCountedBuffer(size_t count, const uint8_t* bytes);

// A line feed after every 64 characters, none at the end.
ByteVector InsertLineFeeds(const ByteVector& text);

// The bytes as upper-case hex pairs in one debug-log line.
void DebugPrintBytesHex(const ByteVector& bytes);
