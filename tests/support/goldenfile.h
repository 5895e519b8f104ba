#pragma once

#include <gtest/gtest.h>

#include <string>

// Golden files: a whole console text or report compared byte for byte (trailing blanks
// and the last line end included) with a file kept beside the test that reads it.
//
// The case's root, which changes from run to run, stands in the file as kRootPlaceholder.
// With NUV_UPDATE_GOLDEN=1 in the environment a comparison rewrites the file with the
// text instead (and passes), so a deliberate change of the output is one run away:
//   NUV_UPDATE_GOLDEN=1 ctest -R <case>   then review the diff of the golden files.
//
// Use:
//   EXPECT_TRUE(nuvtest::matchesGolden("tests/service/reporting/golden/idle.txt", run.console));
namespace nuvtest {

constexpr char kRootPlaceholder[] = "<ROOT>";

// The text with every occurrence of the current case's root replaced by the placeholder.
std::string withRootPlaceholder(const std::string& text);

// Compares the text (root replaced) with the golden file, a path of the source tree;
// the failure names the first line that differs, both ways, with its blanks shown.
::testing::AssertionResult matchesGolden(const std::string& sourcePath, const std::string& text);

} // namespace nuvtest
