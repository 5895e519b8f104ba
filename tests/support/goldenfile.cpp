/*
 * Compares a text with its golden file after hiding the case's root, or writes the file in update
 * mode. Both modes pass through withRootPlaceholder, so what one run writes is what a later run
 * compares. Equality is decided on the whole texts; the split into lines serves only to describe a
 * mismatch.
 */
#include "goldenfile.h"

#include "nuvtest.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace nuvtest {

namespace {

bool updating()
{
    const char* value = std::getenv("NUV_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

std::vector<std::string> lines(const std::string& text)
{
    // getline drops the line ends, so "a" and "a\n" both give one line "a".
    std::vector<std::string> result;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

// The line with its blanks and its end visible.
std::string shown(const std::string& line)
{
    return "[" + line + "]";
}

} // namespace

std::string withRootPlaceholder(const std::string& text)
{
    const std::string from = root();
    std::string result = text;
    // An empty root would match at every position, and the loop below would never end.
    if (from.empty()) {
        return result;
    }
    for (size_t at = result.find(from); at != std::string::npos; at = result.find(from, at)) {
        result.replace(at, from.size(), kRootPlaceholder);
        // Steps over the inserted placeholder so it is not searched again; sizeof counts the
        // terminating NUL, hence the minus one.
        at += sizeof(kRootPlaceholder) - 1;
    }
    return result;
}

::testing::AssertionResult matchesGolden(const std::string& sourcePath, const std::string& text)
{
    const std::string file = sourceDir() + "/" + sourcePath;
    const std::string actual = withRootPlaceholder(text);
    if (updating()) {
        writeFile(file, actual);
        return ::testing::AssertionSuccess() << "rewrote " << sourcePath;
    }
    if (!exists(file)) {
        return ::testing::AssertionFailure() << sourcePath << " is missing (NUV_UPDATE_GOLDEN=1 writes it); the text:\n"
                                             << actual;
    }
    const std::string expected = readFile(file);
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    const std::vector<std::string> want = lines(expected);
    const std::vector<std::string> got = lines(actual);
    size_t line = 0;
    while (line < want.size() && line < got.size() && want[line] == got[line]) {
        ++line;
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << sourcePath << " differs from line " << (line + 1)
            << ":\n  golden: " << (line < want.size() ? shown(want[line]) : std::string("(end)"))
            << "\n  actual: " << (line < got.size() ? shown(got[line]) : std::string("(end)"));
    if (line >= want.size() && line >= got.size()) {
        failure << "\n  (the texts differ in their last line end)";
    }
    return failure << "\nthe whole text:\n" << actual;
}

} // namespace nuvtest
