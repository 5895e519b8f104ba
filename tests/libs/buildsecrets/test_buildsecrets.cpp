#include "cmakeproject.h"
#include "nuvbuildsecrets.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fingerprint of the signer whose private key lies with the tests.
const char kTestSigner[] = "C425A712C5F6B7F3EA063A1DD815DEBA74F9E1A0";
const char kPackagerKey[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// The library alone, as a first configure of a clean clone makes it.
nuvtest::Configured configure(const std::vector<std::string>& settings)
{
    return nuvtest::configureProject(
        "add_subdirectory(\"" + nuvtest::sourceDir() + "/libs/buildsecrets\" buildsecrets)", settings);
}

std::string header(const nuvtest::Configured& configured)
{
    return configured.written("buildsecrets/generated/nuvbuildsecrets.h");
}

std::string trusted(const std::string& fingerprints)
{
    return "kConfigureSigningKeys[] = \"" + fingerprints + "\";";
}

const char kTrustsTheTestSigner[] = "This build trusts the tests' configuration-script signer";

} // namespace

// A plain configure and run.sh's build (with tests, for its demo driver) trust no key whose
// private half lies in the repository; only test.sh's build trusts the tests' signer, and
// says so. A package trusts what its packager names; a packager's key that test.sh's
// options push aside is warned about.
TEST(BuildSecrets, OnlyTestShsBuildTrustsTheTestSigner)
{
    const std::vector<std::string> runSh = nuvtest::scriptSettings("run.sh");
    const std::vector<std::string> testSh = nuvtest::scriptSettings("test.sh");
    ASSERT_FALSE(runSh.empty()) << "run.sh configures the project";
    ASSERT_FALSE(testSh.empty()) << "test.sh configures the project";
    const std::string packager = std::string("-DNUV_CONFIGURE_SIGNING_KEYS=") + kPackagerKey;
    const struct
    {
        const char* name;
        std::vector<std::string> settings;
        std::string keys;
        bool announced;
        bool warned;
    } rows[] = {
        {"a plain configure", {}, "", false, false},
        {"run.sh's build", runSh, "", false, false},
        {"a build with tests alone", {"-DNUV_BUILD_TESTS=ON"}, "", false, false},
        {"test.sh's build", testSh, kTestSigner, true, false},
        {"a package with its maker's key", {"-DNUV_BUILD_TESTS=OFF", packager}, kPackagerKey, false, false},
        {"run.sh's build with the maker's key", nuvtest::withSetting(runSh, packager), kPackagerKey, false, false},
        {"test.sh's build with the maker's key", nuvtest::withSetting(testSh, packager), kTestSigner, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const nuvtest::Configured configured = configure(row.settings);
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        EXPECT_NE(header(configured).find(trusted(row.keys)), std::string::npos) << header(configured);
        EXPECT_EQ(configured.output.find(kTrustsTheTestSigner) != std::string::npos, row.announced)
            << configured.output;
        EXPECT_EQ(configured.output.find("NUV_CONFIGURE_SIGNING_KEYS is ignored") != std::string::npos, row.warned)
            << configured.output;
    }
    const nuvtest::Configured refused = configure({"-DNUV_BUILD_TESTS=OFF", "-DNUV_CONFIGURE_SIGNING_KEYS=C425A712"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("NUV_CONFIGURE_SIGNING_KEYS must hold fingerprints"), std::string::npos)
        << refused.output;

    // This build's own header follows its option.
    EXPECT_EQ(std::string(nuvbuildsecrets::kConfigureSigningKeys) == kTestSigner, NUV_TRUSTS_TEST_SIGNER != 0);
}
