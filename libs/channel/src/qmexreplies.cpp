/*
 * Decodes reply packets by fixed byte offsets, with CarriedLength as the common bound for every
 * reader. The readers return false when the reply is too short for its layout or states a length
 * that does not fit, except for text fields, which come back shorter or empty. Chunk and answer
 * pointers refer to the caller's reply buffer and last only as long as its contents, while text
 * fields and list names are copies.
 */
#include "qmexreplies.h"

#include "wirebytes.h"

#include "zqstring.h"

#include <cstring>

namespace QMEX {
namespace Reply {

size_t CarriedLength(const uint8_t* reply, size_t bufferLength)
{
    // Fewer than 8 bytes cannot hold the header that the size is read from.
    if (bufferLength < 8) {
        return 0;
    }
    const size_t size = tunlwire::size(reply);
    return size < bufferLength ? size : bufferLength;
}

std::string TextField(const uint8_t* reply, size_t bufferLength, size_t offset, size_t width)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    if (offset >= carried) {
        return std::string();
    }
    // The check above keeps the subtraction from wrapping. With 70 bytes carried, offset 66 and
    // width 100, room is 4, and strnlen stops there even without a NUL.
    const size_t room = carried - offset < width ? carried - offset : width;
    const char* text = reinterpret_cast<const char*>(reply + offset);
    return std::string(text, ::strnlen(text, room));
}

bool RepositoryChunk(const uint8_t* reply, size_t bufferLength, const uint8_t** data, uint32_t* length)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    // 28 bytes are just enough to read the length at 24; the next test covers the data. A full
    // chunk of 2048 needs 2088 carried bytes.
    if (carried < 28) {
        return false;
    }
    const uint32_t n = tunlwire::get32(reply, 24);
    if (n > 2048 || 40 + static_cast<size_t>(n) > carried) {
        return false;
    }
    *data = reply + 40;
    *length = n;
    return true;
}

bool BlobInfoBlock(const uint8_t* reply, size_t bufferLength, Ombrix::BLOB::Info* info, uint32_t* dataLength)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    if (carried < 16 + sizeof(Ombrix::BLOB::Info)) {
        return false;
    }
    // Either output may be null when the caller wants only the other.
    if (dataLength != nullptr) {
        *dataLength = tunlwire::get32(reply, 12);
    }
    if (info != nullptr) {
        // The block is copied whole, then kind is read again through the wire helper so that it
        // does not depend on the host's byte order. A text that fills its field loses its last
        // byte to the terminator.
        std::memcpy(info, reply + 16, sizeof(*info));
        info->kind = tunlwire::get32(reply, 16);
        info->contentType[sizeof(info->contentType) - 1] = '\0';
        info->contentEncoding[sizeof(info->contentEncoding) - 1] = '\0';
        info->etag[sizeof(info->etag) - 1] = '\0';
        info->creator[sizeof(info->creator) - 1] = '\0';
        info->extra[sizeof(info->extra) - 1] = '\0';
    }
    return true;
}

bool BlobChunk(const uint8_t* reply, size_t bufferLength, uint32_t asked, const uint8_t** data, uint32_t* length)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    if (carried < 16) {
        return false;
    }
    uint32_t n = tunlwire::get32(reply, 12);
    // Cutting comes before the fit test, so a reply that states 5000 when 1000 were asked for
    // needs only 1016 carried bytes.
    if (n > asked) {
        n = asked;
    }
    if (16 + static_cast<size_t>(n) > carried) {
        return false;
    }
    *data = reply + 16;
    *length = n;
    return true;
}

bool RedfishAnswer(const uint8_t* reply, size_t bufferLength, bool* inBlob, const uint8_t** text, uint32_t* length)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    if (carried < 16) {
        return false;
    }
    *inBlob = tunlwire::get32(reply, 12) == 1;
    *text = nullptr;
    *length = 0;
    // The text is elsewhere, so the caller gets a null pointer and length 0 along with true. Flag
    // values other than 1 mean inline text.
    if (*inBlob) {
        return true;
    }
    if (carried < 20) {
        return false;
    }
    const uint32_t n = tunlwire::get32(reply, 16);
    if (20 + static_cast<size_t>(n) > carried) {
        return false;
    }
    *text = reply + 20;
    *length = n;
    return true;
}

bool ListEntries(const uint8_t* reply, size_t bufferLength, uint32_t* count, zqsrv::Buffer& names)
{
    const size_t carried = CarriedLength(reply, bufferLength);
    if (carried < 44) {
        return false;
    }
    *count = tunlwire::get32(reply, 40);
    // The count is the reply's own figure and is not compared with the number of names appended.
    const char* text = reinterpret_cast<const char*>(reply + 44);
    const size_t length = ::strnlen(text, carried - 44);
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
        // The end of the text acts as a last separator. "a/b/" gives "a" and "b", while "a//b"
        // gives "a", an empty name and "b".
        if (i == length || text[i] == '/') {
            // A piece after the last "/" (or of an empty text) is no name.
            if (i == length && i == start) {
                break;
            }
            zqsrv::String name;
            name.Assign(text + start, static_cast<uint32_t>(i - start));
            zqsrv::ArrayAppend<zqsrv::String>(names, std::move(name));
            start = i + 1;
        }
    }
    return true;
}

} // namespace Reply
} // namespace QMEX
