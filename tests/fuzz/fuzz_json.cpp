// JSON text from outside (controller pages, namespace documents): the reader must never
// crash or throw, and the text the store writes for what it read must read back to the
// same text, so that a document survives being stored and loaded again.
#include "chintentjson.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

HSharedPtr parse(const QString& text)
{
    try {
        return CHIntentJson::parseJson(text);
    } catch (...) {
        check(false);
    }
    return HSharedPtr();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const HSharedPtr object = parse(text);
    if (object.isNull()) {
        return 0;
    }
    const QString written = CHIntentJson::toJson(*object);
    const HSharedPtr again = parse(written);
    check(!again.isNull() || written == QLatin1String("{}"));
    if (!again.isNull()) {
        check(CHIntentJson::toJson(*again) == written);
    }
    return 0;
}
