#pragma once

#include "chintentjson.h"
#include "chintentxml.h"
#include "nuvtest.h"

#include <QString>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Failure messages show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace xmltest {

inline QString q(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A report fixture beside the tests.
inline QString fixture(const char* name)
{
    return QString::fromStdString(nuvtest::sourceDir() + "/tests/common/hintent/fixtures/" + name);
}

inline std::string json(const HSharedPtr& object)
{
    return object ? CHIntentJson::toJson(object).toStdString() : std::string("<null>");
}

} // namespace xmltest
