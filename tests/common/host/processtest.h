/*
 * Lets failure messages print a QString as quoted text and shortens two nuvtest names.
 */
#pragma once

#include "loggedtest.h"

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace processtest {
using nuvtest::LoggedTest;
using nuvtest::rootPath;
} // namespace processtest
