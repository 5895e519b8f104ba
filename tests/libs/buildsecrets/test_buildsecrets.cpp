#include "childprocess.h"
#include "nuvbuildsecrets.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <sstream>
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

// The library configured alone, in a project and a fresh build directory of its own below
// the case's root, as a first configure of a clean clone makes it.
Configured configure(const std::vector<std::string>& settings)
{
    static int runs = 0;
    const std::string project = nuvtest::root() + "/project";
    const std::string build = nuvtest::root() + "/build" + std::to_string(++runs);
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

// The -D settings of the script's configure of the project ("cmake -S . -B ..."), its
// continued lines joined.
std::vector<std::string> scriptSettings(const std::string& script)
{
    std::string text = nuvtest::readFile(nuvtest::sourceDir() + "/" + script);
    for (std::string::size_type at; (at = text.find("\\\n")) != std::string::npos;) {
        text.replace(at, 2, " ");
    }
    std::istringstream lines(text);
    std::vector<std::string> settings;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("cmake -S . -B") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            if (word.rfind("-D", 0) == 0) {
                settings.push_back(word);
            }
        }
        break;
    }
    return settings;
}

std::vector<std::string> with(std::vector<std::string> settings, const std::string& more)
{
    settings.push_back(more);
    return settings;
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
    const std::vector<std::string> runSh = scriptSettings("run.sh");
    const std::vector<std::string> testSh = scriptSettings("test.sh");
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
        {"run.sh's build with the maker's key", with(runSh, packager), kPackagerKey, false, false},
        {"test.sh's build with the maker's key", with(testSh, packager), kTestSigner, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Configured configured = configure(row.settings);
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        EXPECT_NE(configured.header.find(trusted(row.keys)), std::string::npos) << configured.header;
        EXPECT_EQ(configured.output.find(kTrustsTheTestSigner) != std::string::npos, row.announced)
            << configured.output;
        EXPECT_EQ(configured.output.find("NUV_CONFIGURE_SIGNING_KEYS is ignored") != std::string::npos, row.warned)
            << configured.output;
    }
    const Configured refused = configure({"-DNUV_BUILD_TESTS=OFF", "-DNUV_CONFIGURE_SIGNING_KEYS=C425A712"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("NUV_CONFIGURE_SIGNING_KEYS must hold fingerprints"), std::string::npos)
        << refused.output;

    // This build's own header follows its option.
    EXPECT_EQ(std::string(nuvbuildsecrets::kConfigureSigningKeys) == kTestSigner, NUV_TRUSTS_TEST_SIGNER != 0);
}
