// XML from outside (the update manager's reports): none of the readers may crash, hang
// or recurse without bound, whatever the text; what the generic reader took must write
// out as XML it takes again, and the typed form must read back exactly as it was written.
#include "chintentxml.h"

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    const HSharedPtr generic = CHIntentXml::parseGenericXml(text);
    if (!generic.isNull()) {
        check(!CHIntentXml::parseGenericXml(CHIntentXml::toXmlString(generic, true)).isNull());
    }

    const HSharedPtr typed = CHIntentXml::parseTypedXml(text);
    if (!typed.isNull()) {
        const QString written = CHIntentXml::toXmlString(typed, false);
        const HSharedPtr again = CHIntentXml::parseTypedXml(written);
        check(!again.isNull());
        check(CHIntentXml::toXmlString(again, false) == written);
    }

    CHIntentXml::parseXmlIntoClasses(text);
    return 0;
}
