#include "golden.h"

#include "nuvtest.h"

#include <cstdlib>
#include <filesystem>

namespace nuvtest {

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string withRootPlaceholder(std::string text)
{
    std::error_code error;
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
    if (update != nullptr && std::string(update) == "1") {
        writeFile(file, actual);
        return ::testing::AssertionSuccess();
    }
    if (!exists(file)) {
        return ::testing::AssertionFailure() << goldenFile << " is missing; the text is:\n" << actual;
    }
    const std::string expected = readFile(file);
    if (expected != actual) {
        return ::testing::AssertionFailure() << goldenFile << " differs:\n--- expected\n"
                                             << expected << "\n--- actual\n"
                                             << actual;
    }
    return ::testing::AssertionSuccess();
}

} // namespace nuvtest
