/*
 * Runs seven command executors, built with the companions and shared objects of a chain, and
 * checks that each one refuses to work in the same way. A table pairs a command's name with a
 * function that builds its executor for a given quiet flag. One loop then builds, executes and
 * inspects each of them, so adding a command means adding a row.
 */
#include "cclearstagingdirectorycommandexecutor.h"
#include "cexportconfigcommandexecutor.h"
#include "cimportconfigcommandexecutor.h"
#include "cimportconfigfromwpkcommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "csecurityutilitylinux.h"
#include "csetcommandexecutor.h"
#include "cstagecommandexecutor.h"
#include "cverifycommandexecutor.h"
#include "czqtoolslinuxservicemanager.h"
#include "loggedtest.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

typedef CCommandExecutorSharedPtr E;

// Companions and shared objects as the factory's chains hand them over.
struct Chain
{
    CZQToolsServiceManagerSharedPtr manager{new CZQToolsLinuxServiceManager(nullptr)};
    CSecurityUtilitySharedPtr verifier{new CSecurityUtilityLinux};
    // One clearing executor stands in for every companion role. That is enough here because the
    // executors under test answer before a companion's result could matter.
    E companion{new CClearStagingDirectoryCommandExecutor(false, true, nullptr, true, false)};
    HIntentList parameters;
    QString text = QStringLiteral("1");
};

class UnbuiltTest : public nuvtest::LoggedTest
{
};

} // namespace

TEST_F(UnbuiltTest, EveryLaterExecutorConstructsAndAnswersNotAvailable)
{
    // The row functions capture this object by reference, so it has to outlive the loop that calls
    // them.
    Chain c;
    const bool q = false;
    struct Row
    {
        const char* what;
        std::function<E(bool quiet)> make;
    };
    const Row rows[] = {
        {"Command STAGE",
         [&](bool quiet) {
             return E(new CStageCommandExecutor(false, quiet, nullptr, nullptr, c.companion, c.verifier, q, q));
         }},
        {"Command DEPLOY",
         [&](bool quiet) {
             return E(new CInstallCommandExecutor(false, quiet, nullptr, nullptr, nullptr, c.companion, c.companion,
                                                  c.companion, c.companion, c.verifier, q, q));
         }},
        {"Command VERIFY",
         [&](bool quiet) {
             return E(new CVerifyCommandExecutor(false, quiet, nullptr, c.companion, c.manager, q, q));
         }},
        {"Command EXPORTCONFIG",
         [&](bool quiet) { return E(new CExportConfigCommandExecutor(false, quiet, true, nullptr, c.parameters, q)); }},
        {"Command IMPORTCONFIG",
         [&](bool quiet) {
             return E(new CImportConfigCommandExecutor(false, quiet, nullptr, c.parameters, c.companion, q, q));
         }},
        {"Command IMPORTCONFIGFROMWPK",
         [&](bool quiet) {
             return E(new CImportConfigFromWPKCommandExecutor(false, quiet, nullptr, nullptr, nullptr, c.parameters,
                                                              c.companion));
         }},
        {"Command SET",
         [&](bool quiet) {
             return E(new CSetCommandExecutor(false, quiet, nullptr, c.parameters, c.companion, c.companion,
                                              c.companion, c.text, q));
         }},
    };
    for (const Row& row : rows) {
        const std::string message = std::string(row.what) + " is not available in this build";
        for (bool quiet : {false, true}) {
            // All checks read the same log copy; without clearing it, the loud run's entry would
            // satisfy the check of the quiet run that follows.
            m_syslog.clear();
            const E executor = row.make(quiet);
            // Starts at a value other than the expected 1, so an execute() that did not assign it
            // would fail the check.
            int result = -1;
            const std::string printed = nuvtest::captureStdout([&] { result = executor->execute(); });
            EXPECT_EQ(result, 1) << row.what;
            // Quiet silences standard output but not the log. For the first row the loud run
            // prints "Command STAGE is not available in this build" and a newline, the quiet run
            // nothing, and both log it as an error.
            EXPECT_EQ(printed, quiet ? "" : message + "\n") << row.what;
            EXPECT_TRUE(logged("[ERROR]") && logged(message)) << row.what << ": " << logText();
            EXPECT_EQ(executor->checkActivation(), 0) << row.what;
        }
    }
}
