#pragma once

#include <string>

// File writes of the stand-in beyond the simulator's own helpers (sim/ombrix/fileutil.h).
namespace xup {

// Truncates and writes in place, as a writer caught half-way leaves a file.
void writeFileInPlace(const std::string& path, const std::string& content);
// Appends the bytes with one write, so concurrent appenders do not interleave.
void appendFile(const std::string& path, const std::string& content);

} // namespace xup
