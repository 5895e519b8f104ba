// Replies come from outside (a controller, or whatever answers in its place): the reply
// reader must never crash, hang or size memory from a claimed length, and what it
// accepts must hold together. The first input byte picks how the reply is read.
#include "zqhttpreader.h"
#include "zqlog.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Bytes served the way the connection serves them: lines of at most 4095 bytes up to and
// including their line feed, and reads that come short only at the end.
class MemorySource : public zqsrv::ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    int ReadLine(zqsrv::String& line) override
    {
        size_t n = 0;
        while (m_pos + n < m_size && n < 4095) {
            if (m_data[m_pos + n++] == '\n') {
                break;
            }
        }
        line.Assign(reinterpret_cast<const char*>(m_data + m_pos), static_cast<uint32_t>(n));
        m_pos += n;
        return 0;
    }

    int Read(void* buffer, size_t size, size_t* count) override
    {
        const size_t n = std::min(size, m_size - m_pos);
        if (n > 0) {
            std::memcpy(buffer, m_data + m_pos, n);
        }
        m_pos += n;
        *count = n;
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

enum : uint8_t { kToSink = 1, kHeadRequest = 2, kSinkStops = 4 };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        zqsrv::SetLogSink([](int, const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0) {
        return 0;
    }
    const uint8_t mode = data[0];
    MemorySource source(data + 1, size - 1);
    zqsrv::HttpReplyReader reader(source, "fuzz:0");
    zqsrv::HttpResponse response;
    uint64_t sunk = 0;
    const zqsrv::HttpBodySink sink = [&](const uint8_t*, size_t n) {
        sunk += n;
        return (mode & kSinkStops) != 0 && sunk > 16 ? -13 : 0;
    };
    const int rc = reader.Read(response, (mode & kToSink) != 0 ? &sink : nullptr, (mode & kHeadRequest) != 0);

    check(rc <= 0);
    check(response.status == 0 || (response.status >= 100 && response.status <= 999));
    check(zqsrv::HttpHeaderCount(response.headers) <= zqsrv::kMaxHttpHeaderLines);
    for (uint64_t i = 0; i < zqsrv::HttpHeaderCount(response.headers); ++i) {
        const zqsrv::HttpHeader* h = zqsrv::HttpHeaderAt(response.headers, i);
        check(!h->name.IsEmpty() && h->name.Find(':') == zqsrv::String::npos);
    }
    // No body byte is made up, and a claimed length alone sizes at most one read piece.
    check(response.body.Length() + sunk <= size);
    check(response.body.Capacity() <= 2 * size + (320u << 10));
    if ((mode & kToSink) != 0) {
        check(response.body.IsEmpty());
    }
    if (rc == 0 && (mode & kHeadRequest) != 0) {
        check(response.body.IsEmpty() && sunk == 0);
    }
    return 0;
}
