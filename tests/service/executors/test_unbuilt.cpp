#include "caddcertificatecommandexecutor.h"
#include "cclearombrixcredscommandexecutor.h"
#include "cclearstagingdirectorycommandexecutor.h"
#include "ccreateappaccountcommandexecutor.h"
#include "cdeleteappaccountcommandexecutor.h"
#include "cdeletecertificatecommandexecutor.h"
#include "cexportconfigcommandexecutor.h"
#include "chighsecurityofflinedeploycommandexecutor.h"
#include "cimportconfigcommandexecutor.h"
#include "cimportconfigfromwpkcommandexecutor.h"
#include "cimportkeyscommandexecutor.h"
#include "cinstallcommandexecutor.h"
#include "cinstallfinishcommandexecutor.h"
#include "cisselfupdatecommandexecutor.h"
#include "crebootcommandexecutor.h"
#include "crecovercommandexecutor.h"
#include "cschedulecommandexecutor.h"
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
        {"Command IMPORTKEYS",
         [&](bool quiet) {
             return E(new CImportKeysCommandExecutor(false, quiet, nullptr, nullptr, c.verifier, c.parameters));
         }},
        {"Command DEPLOY",
         [&](bool quiet) {
             return E(new CInstallCommandExecutor(false, quiet, nullptr, nullptr, nullptr, c.companion, c.companion,
                                                  c.companion, c.companion, c.verifier, q, q));
         }},
        {"Command DEPLOYFINISH",
         [&](bool quiet) {
             return E(new CInstallFinishCommandExecutor(false, quiet, nullptr, nullptr, nullptr, c.companion,
                                                        c.companion, c.companion, c.companion, c.companion, c.text,
                                                        true, q, q));
         }},
        {"Command ISSELFUPDATE",
         [&](bool quiet) { return E(new CIsSelfUpdateCommandExecutor(false, quiet, nullptr)); }},
        {"Command ACTIVATE", [&](bool quiet) { return E(new CRebootCommandExecutor(false, quiet, nullptr, true, q)); }},
        {"The recovery of an interrupted request",
         [&](bool quiet) { return E(new CRecoverCommandExecutor(false, quiet, nullptr, nullptr, c.companion)); }},
        {"Command VERIFY",
         [&](bool quiet) {
             return E(new CVerifyCommandExecutor(false, quiet, nullptr, c.companion, c.manager, q, q));
         }},
        {"Command ADDCERTIFICATE",
         [&](bool quiet) {
             return E(new CAddCertificateCommandExecutor(false, quiet, nullptr, nullptr, c.parameters));
         }},
        {"Command CLEAROMBRIXCREDS",
         [&](bool quiet) { return E(new CClearOMBRIXCredsCommandExecutor(false, quiet, nullptr)); }},
        {"Command appaccount create",
         [&](bool quiet) {
             return E(new CCreateAppAccountCommandExecutor(false, quiet, nullptr, QStringLiteral("admin"), c.text));
         }},
        {"Command appaccount delete",
         [&](bool quiet) { return E(new CDeleteAppAccountCommandExecutor(false, quiet, nullptr)); }},
        {"Command CLEARCERTIFICATE",
         [&](bool quiet) { return E(new CDeleteCertificateCommandExecutor(false, quiet, nullptr, nullptr)); }},
        {"Command EXPORTCONFIG",
         [&](bool quiet) { return E(new CExportConfigCommandExecutor(false, quiet, true, nullptr, c.parameters, q)); }},
        {"Command DEPLOY offlinehighsecurity",
         [&](bool quiet) { return E(new CHighSecurityOfflineDeployCommandExecutor(false, quiet, nullptr, q)); }},
        {"Command IMPORTCONFIG",
         [&](bool quiet) {
             return E(new CImportConfigCommandExecutor(false, quiet, nullptr, c.parameters, c.companion, q, q));
         }},
        {"Command IMPORTCONFIGFROMWPK",
         [&](bool quiet) {
             return E(new CImportConfigFromWPKCommandExecutor(false, quiet, nullptr, nullptr, nullptr, c.parameters,
                                                              c.companion));
         }},
        {"The scheduled stage and deploy",
         [&](bool quiet) {
             return E(new CScheduleCommandExecutor(false, quiet, nullptr, c.companion, c.companion, q));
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
            m_syslog.clear();
            const E executor = row.make(quiet);
            int result = -1;
            const std::string printed = nuvtest::captureStdout([&] { result = executor->execute(); });
            EXPECT_EQ(result, 1) << row.what;
            EXPECT_EQ(printed, quiet ? "" : message + "\n") << row.what;
            EXPECT_TRUE(logged("[ERROR]") && logged(message)) << row.what << ": " << logText();
            EXPECT_EQ(executor->checkActivation(), 0) << row.what;
        }
    }
}
