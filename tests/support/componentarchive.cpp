#include "componentarchive.h"

#include "nuvtest.h"
#include "simhost.h"

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <cstdio>

namespace nuvtest {

namespace {
// One single-quoted sh word.
std::string shellWord(const std::string& text)
{
    // A quote closes the word, adds an escaped quote and opens the word again: it's becomes
    // 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
} // namespace

void writeZip(const std::string& path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr) << path;
    for (const ZipEntry& e : entries) {
        zip_fileinfo info{};
        // The Unix mode sits in the upper 16 bits: 0755 becomes 0x01ED0000.
        info.external_fa = static_cast<uLong>(e.mode) << 16;
        // A raw entry is stored without compression, and its header takes the size given at
        // closing instead of a counted one. With 5 bytes of content and a declaredSize of 1000,
        // the header claims 1000.
        const bool raw = e.declaredSize > 0;
        ASSERT_EQ(zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          raw ? 0 : Z_DEFLATED, raw ? 0 : Z_DEFAULT_COMPRESSION, raw ? 1 : 0,
                                          -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                          e.mode != 0 ? (3 << 8) | 20 : 20, e.utf8Name ? (1 << 11) : 0, 0),
                  ZIP_OK)
            << e.name;
        if (!e.content.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())), ZIP_OK);
        }
        if (raw) {
            ASSERT_EQ(zipCloseFileInZipRaw64(zip, e.declaredSize, 0), ZIP_OK);
        } else {
            ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        }
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string zipBytes(const std::vector<ZipEntry>& entries)
{
    const std::string scratch = root() + "/.zipbytes.zip";
    std::remove(scratch.c_str());
    writeZip(scratch, entries);
    std::string bytes = readFile(scratch);
    std::remove(scratch.c_str());
    return bytes;
}

std::string nestedZipBytes(const std::vector<std::string>& names, const std::vector<ZipEntry>& innermost)
{
    std::vector<ZipEntry> entries = innermost;
    // From the inside out: for {a.zip, b.zip} the first pass wraps the innermost entries as b.zip,
    // the second wraps that as a.zip. Without names the innermost entries form the archive
    // themselves.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        entries = {{*name, zipBytes(entries)}};
    }
    return zipBytes(entries);
}

std::string installerScript(const std::string& section, int status)
{
    // A status of 3 gives "exit 3", and -9 gives "kill -9 $$", which ends the script's own shell.
    const std::string end = status >= 0 ? "exit " + std::to_string(status) : "kill -" + std::to_string(-status) + " $$";
    // The count includes the directory, so a call with just -s records 2, the directory and -s,
    // each ended by a NUL. Blanks and line ends inside arguments survive that way.
    return "#!/bin/sh\n"
           "log=\"$NUV_ROOT/sim/log/installer.calls\"\n"
           "mkdir -p \"$NUV_ROOT/sim/log\" \"$NUV_ROOT/var/brk\"\n"
           "{ printf '%d\\0' $(($# + 1)); printf '%s\\0' \"$(pwd -P)\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; "
           "done; } "
           ">>\"$log\"\n"
           "{ printf '%s\\n' " +
           shellWord(section) +
           "; printf 'mode [%s]\\n' \"$(stat -c %a \"$0\")\"; for a in \"$@\"; do printf 'argument [%s]\\n' \"$a\"; "
           "done; "
           "} >>\"$NUV_ROOT/var/brk/Component.log\"\n"
           "echo \"installer output\"\n"
           "echo \"installer error\" >&2\n" +
           end + "\n";
}

std::string offlineBundlePackage(const std::string& name, const std::vector<std::string>& outputs)
{
    // Without a dot the whole name is the stem, as find then answers npos.
    const std::string stem = name.substr(0, name.find('.'));
    const std::string bundle = stem + "_1.0-1.zip";
    sim::setState("esxcli", "bundles/" + bundle + "/component", stem + " 1.0\n");
    for (size_t i = 0; i < outputs.size(); ++i) {
        sim::setState("esxcli", "bundles/" + bundle + "/output." + std::to_string(i + 1), outputs[i]);
    }
    return zipBytes({{bundle, "an offline bundle"}});
}

} // namespace nuvtest
