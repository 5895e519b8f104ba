#pragma once

#include <gtest/gtest.h>

#include <string>

// Golden files: whole texts the program must produce byte for byte, kept beside the test
// that reads them. The case's root (NUV_ROOT, also as its canonical path) is replaced by
// "@ROOT@" first, so a file holds no temporary path. NUV_UPDATE_GOLDEN=1 rewrites the
// files from what the program produced instead of comparing.
namespace nuvtest {

// goldenFile: a path below the source tree, e.g. "tests/service/zqxupadapter/golden/x.txt".
::testing::AssertionResult matchesGolden(const std::string& goldenFile, const std::string& text);
// The text with the case's root replaced by "@ROOT@".
std::string withRootPlaceholder(std::string text);

} // namespace nuvtest
