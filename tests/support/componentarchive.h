#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Component packages as the controller delivers them: ZIP archives written with
// minizip, nested or hostile as a case needs, and installer scripts that behave like a
// package's own installer.
namespace nuvtest {

struct ZipEntry
{
    std::string name;
    std::string content;
    unsigned mode = 0;         // Unix mode in the external attributes; 0 for none
    bool utf8Name = false;     // the name flag of UTF-8 names
    uint64_t declaredSize = 0; // > 0: a raw entry whose header claims this size
};

// Writes an archive with exactly the entries given, hostile ones included.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);
// The bytes of such an archive, to put inside another one.
std::string zipBytes(const std::vector<ZipEntry>& entries);
// An archive holding the archive names[0], which holds names[1], ..., the last of which
// holds the innermost entries.
std::string nestedZipBytes(const std::vector<std::string>& names, const std::vector<ZipEntry>& innermost);

// A package installer (POSIX sh): records its call as the tool "installer" (the working
// directory without links, then each argument; read with nuvtest::sim::calls), appends
// its section, its own mode ("mode [700]") and its arguments ("argument [-s]") to the
// component log "/var/brk/Component.log" below
// NUV_ROOT, prints a line on each output and exits with the status; a negative status
// kills it with that signal instead.
std::string installerScript(const std::string& section, int status);

// A component package as the controller delivers it: an archive holding one offline
// bundle ("<stem>_1.0-1.zip", stem the name before its first ".") that the host's esxcli
// stand-in knows; its n-th apply prints outputs[n-1] (the stand-in's success after them).
// Answers the archive's bytes.
std::string offlineBundlePackage(const std::string& name, const std::vector<std::string>& outputs = {});

} // namespace nuvtest
