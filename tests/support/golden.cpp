/*
 * Checks a text against a stored golden file, or rewrites that file when the environment asks for
 * it. matchesGolden first puts the placeholder in for the root, so both the comparison and the
 * rewritten file use the neutral form. When the texts differ, the message leads with the first
 * differing line and then gives both texts whole.
 */
#include "golden.h"

#include "nuvtest.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace nuvtest {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. An empty search text changes nothing.
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Where two texts part: the first line that differs, with its blanks made visible (a
// trailing blank or a missing last line end is otherwise hard to see).
std::string firstDifference(const std::string& expected, const std::string& actual)
{
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
            out.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        if (from < text.size()) {
            out.push_back(text.substr(from) + " (no line end)");
        }
        return out;
    };
    const std::vector<std::string> want = lines(expected);
    const std::vector<std::string> got = lines(actual);
    size_t n = 0;
    while (n < want.size() && n < got.size() && want[n] == got[n]) {
        ++n;
    }
    const auto shown = [n](const std::vector<std::string>& text) {
        return n < text.size() ? "[" + text[n] + "]" : std::string("(end)");
    };
    return "at line " + std::to_string(n + 1) + ": expected " + shown(want) + ", actual " + shown(got);
}

} // namespace

std::string withRootPlaceholder(std::string text)
{
    std::error_code error;
    // The canonical path goes first because it can contain the root: with root /tmp/x and
    // canonical path /data/tmp/x, the other order would leave /data@ROOT@.
    const std::string canonical = std::filesystem::canonical(root(), error).string();
    if (!error && canonical != root()) {
        replaceAll(text, canonical, "@ROOT@");
    }
    replaceAll(text, root(), "@ROOT@");
    return text;
}

::testing::AssertionResult matchesGolden(const std::string& goldenFile, const std::string& text)
{
    const std::string file = sourceDir() + "/" + goldenFile;
    const std::string actual = withRootPlaceholder(text);
    const char* update = std::getenv("NUV_UPDATE_GOLDEN");
    // Only the exact value "1" rewrites; any other value compares.
    if (update != nullptr && std::string(update) == "1") {
        writeFile(file, actual);
        return ::testing::AssertionSuccess();
    }
    if (!exists(file)) {
        return ::testing::AssertionFailure() << goldenFile << " is missing; the text is:\n" << actual;
    }
    const std::string expected = readFile(file);
    if (expected != actual) {
        return ::testing::AssertionFailure()
               << goldenFile << " differs " << firstDifference(expected, actual) << ":\n--- expected\n"
               << expected << "\n--- actual\n"
               << actual;
    }
    return ::testing::AssertionSuccess();
}

} // namespace nuvtest
