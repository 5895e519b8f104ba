// The factory-default virtual-NIC address a build carries, as a plain configure, run.sh,
// test.sh and a packager configure it, each in a CMake run of its own (the setting alone,
// no compiler), and the address this test build was made with.
#include "cmakeproject.h"
#include "nuvtest.h"
#include "vnicdefaultaddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kFactoryAddress[] = "169.254.0.1";
const char kTestAddress[] = "127.254.0.1";
const char kPackagerAddress[] = "10.1.2.3";

// The setting alone, as a first configure of a clean clone makes it.
nuvtest::Configured configure(const std::vector<std::string>& settings)
{
    return nuvtest::configureProject("include(\"" + nuvtest::sourceDir() + "/libs/vnic/defaultaddress.cmake\")",
                                     settings);
}

std::string header(const nuvtest::Configured& configured)
{
    return configured.written("generated/vnicdefaultaddress.h");
}

std::string carried(const std::string& address)
{
    return "kBuildDefaultServiceAddress[] = \"" + address + "\";";
}

const char kUsesTheTestAddress[] = "This build's factory-default virtual-NIC address is the tests' loopback address";
const char kTestAddressIgnored[] = "NUV_VNIC_USE_TEST_ADDRESS is ignored";

} // namespace

// Every build carries the setting's value, tests or not; only test.sh's build carries the
// tests' loopback address, and says so. A value the packager names wins, over test.sh's
// options too, and the configure says that the option was ignored.
TEST(VnicDefaultAddress, OnlyTestShsBuildLooksForTheControllerOnLoopback)
{
    const std::vector<std::string> runSh = nuvtest::scriptSettings("run.sh");
    const std::vector<std::string> testSh = nuvtest::scriptSettings("test.sh");
    ASSERT_FALSE(runSh.empty()) << "run.sh configures the project";
    ASSERT_FALSE(testSh.empty()) << "test.sh configures the project";
    const std::string packager = std::string("-DNUV_VNIC_DEFAULT_SERVICE_ADDRESS=") + kPackagerAddress;
    const struct
    {
        const char* name;
        std::vector<std::string> settings;
        const char* address;
        bool announced;
        bool ignored;
    } rows[] = {
        {"a plain configure", {}, kFactoryAddress, false, false},
        {"a build with tests alone", {"-DNUV_BUILD_TESTS=ON"}, kFactoryAddress, false, false},
        {"run.sh's build", runSh, kFactoryAddress, false, false},
        {"test.sh's build", testSh, kTestAddress, true, false},
        {"a package with its maker's address", {"-DNUV_BUILD_TESTS=OFF", packager}, kPackagerAddress, false, false},
        {"a build with tests and the maker's address",
         {"-DNUV_BUILD_TESTS=ON", packager},
         kPackagerAddress,
         false,
         false},
        {"test.sh's build with the maker's address", nuvtest::withSetting(testSh, packager), kPackagerAddress, false,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const nuvtest::Configured configured = configure(row.settings);
        ASSERT_EQ(configured.exitCode, 0) << configured.output;
        EXPECT_NE(header(configured).find(carried(row.address)), std::string::npos) << header(configured);
        EXPECT_EQ(configured.output.find(kUsesTheTestAddress) != std::string::npos, row.announced) << configured.output;
        EXPECT_EQ(configured.output.find(kTestAddressIgnored) != std::string::npos, row.ignored) << configured.output;
    }

    const struct
    {
        const char* setting;
        const char* message;
    } refused[] = {
        {"-DNUV_VNIC_DEFAULT_SERVICE_ADDRESS=169.254.0", "NUV_VNIC_DEFAULT_SERVICE_ADDRESS must be an IPv4 address"},
        {"-DNUV_VNIC_DEFAULT_SERVICE_ADDRESS=169.254.0.01", "NUV_VNIC_DEFAULT_SERVICE_ADDRESS must be an IPv4 address"},
        {"-DNUV_VNIC_TEST_SERVICE_ADDRESS=10.0.0.1", "NUV_VNIC_TEST_SERVICE_ADDRESS must be an IPv4 address of 127"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.setting);
        const nuvtest::Configured configured = configure({row.setting});
        EXPECT_NE(configured.exitCode, 0);
        EXPECT_NE(configured.output.find(row.message), std::string::npos) << configured.output;
        EXPECT_EQ(header(configured), "");
    }

    // This build's own header follows its option.
    EXPECT_EQ(std::string(VNIC::kBuildDefaultServiceAddress) == kTestAddress, NUV_USES_TEST_ADDRESS != 0);
}
