#include "childprocess.h"
#include "nuvbuildsecrets.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fingerprint of the signer whose private key lies with the tests.
const char kTestSigner[] = "C425A712C5F6B7F3EA063A1DD815DEBA74F9E1A0";
const char kPackagerKey[] = "0123456789ABCDEF0123456789ABCDEF01234567";

struct Configured
{
    int exitCode = -1;
    std::string output;
    std::string header; // the generated header, empty when none was written
};

// The library configured alone in a project of its own below the case's root.
Configured configure(const std::vector<std::string>& settings)
{
    const std::string project = nuvtest::root() + "/project";
    const std::string build = nuvtest::root() + "/build";
    nuvtest::writeFile(project + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\nproject(settings NONE)\n"
                                                    "add_subdirectory(\"" +
                                                        nuvtest::sourceDir() + "/libs/buildsecrets\" buildsecrets)\n");
    nuvtest::ChildProcess child;
    child.arguments = {NUV_CMAKE_COMMAND, "-S", project, "-B", build};
    child.arguments.insert(child.arguments.end(), settings.begin(), settings.end());
    child.environment = nuvtest::currentEnvironment();
    child.timeLimitMs = 60000;
    const nuvtest::ChildResult result = nuvtest::runChild(child);
    Configured configured{result.exitCode, result.output, std::string()};
    const std::string header = build + "/buildsecrets/generated/nuvbuildsecrets.h";
    if (nuvtest::exists(header)) {
        configured.header = nuvtest::readFile(header);
    }
    return configured;
}

std::string trusted(const std::string& fingerprints)
{
    return "kConfigureSigningKeys[] = \"" + fingerprints + "\";";
}

} // namespace

// Only a build with tests trusts the tests' signer; a package trusts what its packager
// names, and nothing by default. A packager's key that a build with tests ignores is warned
// about. The rows share one build directory, so its cache carries a key given once.
TEST(BuildSecrets, TheTestSignerIsTrustedOnlyByABuildWithTests)
{
    const struct
    {
        const char* name;
        std::vector<std::string> settings;
        std::string keys;
        bool warned;
    } rows[] = {
        {"a package by default", {"-DNUV_BUILD_TESTS=OFF"}, "", false},
        {"a build with tests alone", {"-DNUV_BUILD_TESTS=ON"}, kTestSigner, false},
        {"a package with its maker's key",
         {"-DNUV_BUILD_TESTS=OFF", std::string("-DNUV_CONFIGURE_SIGNING_KEYS=") + kPackagerKey},
         kPackagerKey,
         false},
        {"a build with tests and the maker's key",
         {"-DNUV_BUILD_TESTS=ON", std::string("-DNUV_CONFIGURE_SIGNING_KEYS=") + kPackagerKey},
         kTestSigner,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Configured configured = configure(row.settings);
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        EXPECT_NE(configured.header.find(trusted(row.keys)), std::string::npos) << configured.header;
        EXPECT_EQ(configured.output.find("NUV_CONFIGURE_SIGNING_KEYS is ignored") != std::string::npos, row.warned)
            << configured.output;
    }
    const Configured refused = configure({"-DNUV_BUILD_TESTS=OFF", "-DNUV_CONFIGURE_SIGNING_KEYS=C425A712"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("NUV_CONFIGURE_SIGNING_KEYS must hold fingerprints"), std::string::npos)
        << refused.output;

    EXPECT_EQ(std::string(nuvbuildsecrets::kConfigureSigningKeys), kTestSigner) << "this build has tests";
}
