// "VERSION" end to end: it needs nothing of the controller.
#include "servicehost.h"

#include "nuvtest.h"

using servicetest::E2eHost;
using servicetest::expectGolden;

TEST(Version, PrintsTheProductLineOrTheBareVersionAlsoWithTheControllerDown)
{
    // Skips the test unless the loopback address the program uses by default is available here.
    NUVTEST_SKIP_UNLESS_LOOPBACK_DEFAULT_ADDRESS();
    const struct
    {
        std::vector<std::string> arguments;
        const char* golden;
    } rows[] = {
        {{"-version"}, "version.txt"},
        {{"-version", "short"}, "version_short.txt"},
        {{"/VERSION", "SHORT"}, "version_short.txt"},
    };
    E2eHost host;
    // The pass with the controller up must come first: stop() is not undone, so the second pass
    // runs the same three command lines with the controller gone and expects the same text and
    // exit code 0.
    for (bool controllerDown : {false, true}) {
        if (controllerDown) {
            host.sim().stop();
        }
        for (const auto& row : rows) {
            const E2eHost::Run run = host.run(row.arguments);
            EXPECT_EQ(run.exitCode, 0) << row.golden << (controllerDown ? " (controller down)" : "");
            expectGolden(run.console, row.golden);
        }
    }
}
