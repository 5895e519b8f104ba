#pragma once

#include <string>

// File helpers of the simulator; every write of state is atomic.
namespace ombrix {

// Creates the directory and its parents; throws std::runtime_error on failure.
void makeDirs(const std::string& dir, int mode);
bool readFile(const std::string& path, std::string& out);
// Temporary file in the same directory, then rename, so a reader never sees half a
// file (no fsync: the simulator's state need not survive a power loss); throws on failure.
void writeFileAtomic(const std::string& path, const std::string& content, int mode);
// True when the file is gone afterwards.
bool removeFile(const std::string& path);
bool fileExists(const std::string& path);
// A plain file name of the repository: no path, nothing hidden.
bool isPlainFileName(const std::string& name);

} // namespace ombrix
