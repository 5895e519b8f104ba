#pragma once

#include "czqxupadapter.h"
#include "facadetest.h"
#include "xupstandin.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The update-manager adapter as its users build it: over the real facade against the
// simulated controller, with the stand-in update manager linked into a staging directory
// of the case's root and a random source of fixed bytes below it.
namespace xupadaptertest {

using controllertest::q;
using controllertest::s;

class XupAdapterTest : public facadetest::FacadeTest
{
protected:
    void SetUp() override;

    std::unique_ptr<CZQXUPAdapter> adapter(bool debranded = true, bool offline = false);
    // The same with the case's own stage settings.
    std::unique_ptr<CZQXUPAdapter> adapterWith(const CStagingSettings& settings, bool debranded = true,
                                               bool offline = false);
    // "-v" answers the banner and the version; then the adapter's version check.
    int checkVersion(CZQXUPAdapter& xup, const std::string& version);
    // An operation run the way the stage and verify runs go: TPM rule, input file, key,
    // arguments, run. -1 when the input was refused, -2 when it could not be written.
    int runOperation(CZQXUPAdapter& xup, const QString& operation, int timeoutMs, const QString& rootValue = QString());
    void setCredentials(const std::string& userName, const std::string& password);
    // "SecurityState" of the simulated controller's security service.
    void setSecurityState(const std::string& state);
    // An SMBIOS table of the host whose OEM status says the TPM is enabled and present.
    void writeSmbiosWithTpm();
    // Members of the local "Settings" document.
    void setSetting(const char* member, bool value);
    void setInstallationOptions(bool softwareOnly, bool firmwareOnly, bool rewrite, bool downgrade);

    // The messages published to the controller's settings page, in order: the message id
    // and its arguments joined by ",".
    std::vector<std::pair<std::string, std::string>> published();
    // The hex text of the session key drawn from the fixed random source.
    static std::string fixedKeyHex();
    // A member of the local "ZQNUV" document.
    void setStatus(const char* member, const std::string& value);
    // The system-inventory page as the simulated controller holds it, as indented JSON.
    std::string inventoryPage();
    // Removes the combined reports of earlier runs from the staging directory.
    void removeCombinedReports() const;
    // The "filename" of each report component, in order.
    static std::vector<std::string> fileNames(const HIntentList& components);
    // The last recorded call of the stand-in.
    static nuvtest::xup::Call lastCall();

    std::string staging;
    std::string source;
};

} // namespace xupadaptertest
