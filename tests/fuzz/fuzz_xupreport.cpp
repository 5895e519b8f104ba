// The update manager's reports and an image's bundle description reach the adapter as
// files. One text stands for all three (each reader looks at its own elements): the
// combined report of a stage and of a verify run, the bundle description and the
// install-details report of a deployment. No reader may crash; a stage read answers
// whether anything is left to install by the list it hands out, names only an own
// component it listed, and the inventory built from it has one entry per component.
#include "cstagingsettings.h"
#include "cxupreport.h"
#include "czqtoolssysteminventoryns.h"
#include "czqxupadapter.h"
#include "fuzzcheck.h"
#include "fuzzroot.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using fuzzcheck::check;

struct Paths
{
    QString staging;
    QString image;
    std::string combinedReport;
    std::string bundle;
    std::string installDetails;
    Paths()
    {
        const std::string stagingDir = fuzzroot::directory("/staging");
        const std::string imageDir = fuzzroot::directory("/image");
        // The program's own package is compared with the installed one by running rpm;
        // the fuzzer finds no tools, so none runs.
        ::setenv("PATH", fuzzroot::directory("/emptybin").c_str(), 1);
        staging = QString::fromStdString(stagingDir);
        image = QString::fromStdString(imageDir);
        combinedReport = stagingDir + "/XUP_Combined_Report_fuzz.xml";
        bundle = imageDir + "/bp012345.xml";
        installDetails = CZQXUPAdapter::getInstallDetailsFilePath(true).toStdString();
        std::filesystem::create_directories(std::filesystem::path(installDetails).parent_path());
    }
};

CStagingSettings settings()
{
    CStagingSettings values;
    values.sataDriverPackages = QStringList{QStringLiteral("sata-a.vib"), QStringLiteral("sata-b.vib")};
    values.signatureFailureReason =
        QStringLiteral("Signature validation failed on the component. Download the component again.");
    return values;
}

QString text(const HSharedPtr& component, const char* name)
{
    return CXupReport::text(component, QString::fromLatin1(name));
}

qint64 count(const CHIntent& record, const char* name)
{
    bool found = false;
    return record.getLongLong(QString::fromLatin1(name), found);
}

void checkStageRead(CZQXUPAdapter& xup, const Paths& paths)
{
    HIntentList needs{HSharedPtr(new CHIntent)};
    bool ownFound = false;
    QString ownFile = QStringLiteral("unset");
    bool nothing = false;
    const int read = xup.readCombinedReport(needs, ownFound, ownFile, nothing, false);
    check(read == 0 || read == 1);
    if (read == 1) {
        check(needs.isEmpty() && !ownFound && ownFile == QLatin1String("unset"));
    } else {
        check(nothing == needs.isEmpty());
    }
    if (ownFound) {
        bool listed = false;
        for (const HSharedPtr& component : needs) {
            listed = listed || (text(component, "name").contains(QLatin1String("Nuvarro Tools"), Qt::CaseInsensitive) &&
                                text(component, "filename") == ownFile);
        }
        check(listed);
    }

    CZQToolsSystemInventoryNS record;
    const int inventory = xup.getInventoryResults(record);
    check(inventory == 0 || (inventory == 80 && !needs.isEmpty()));
    check(count(record, "ComponentCount") == needs.size());
    bool found = false;
    check(record.getObjectList(QStringLiteral("ComponentInventory"), found).size() == needs.size());
    if (!needs.isEmpty()) {
        check(count(record, "FirmwareComponentCount") + count(record, "SoftwareAndDriverComponentCount") <=
              needs.size());
    }
    HIntentList entries;
    qint64 softwareAndDrivers = -1;
    qint64 firmware = -1;
    bool reboot = false;
    check(xup.buildComponentInventory(needs, entries, softwareAndDrivers, firmware, reboot));
    check(entries.size() == needs.size() && softwareAndDrivers + firmware <= needs.size());

    // The deployment's results onto the staged record, and as the only source.
    const int deployed = xup.updateDeployResults(record);
    check(deployed >= 1 && deployed <= 7);
    const HSharedPtr details = CXupReport::read(QString::fromStdString(paths.installDetails));
    const HIntentList results =
        CXupReport::list(CXupReport::child(details, QStringLiteral("ComponentResults")), QStringLiteral("Component"));
    CZQToolsSystemInventoryNS alone;
    xup.buildInventoryFromDeployResults(results, alone);
    check(alone.getObjectList(QStringLiteral("ComponentInventory"), found).size() == results.size());
}

void checkVerifyRead(CZQXUPAdapter& xup)
{
    HIntentList needs;
    bool ownFound = false;
    QString ownFile;
    bool nothing = false;
    const int read = xup.readCombinedReport(needs, ownFound, ownFile, nothing, true);
    check(read == 0 || read == 1);
    check(!ownFound && ownFile.isEmpty());
    QStringList files;
    for (const HSharedPtr& component : needs) {
        files << text(component, "filename");
    }
    for (const QString& file : xup.stillNeededComponents()) {
        check(files.contains(file));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Paths paths;
    for (const std::string* file : {&paths.combinedReport, &paths.bundle, &paths.installDetails}) {
        fuzzroot::write(*file, data, size);
    }
    {
        CZQXUPAdapter stage(paths.staging, paths.image, nullptr, false, true, settings());
        checkStageRead(stage, paths);
        QString version = QStringLiteral("unset");
        if (stage.getBundleVersion(version)) {
            check(version == QLatin1String("unset"));
        }
    }
    CZQXUPAdapter verify(paths.staging, paths.image, nullptr, false, true, settings());
    checkVerifyRead(verify);
    return 0;
}
