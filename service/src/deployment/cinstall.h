#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class CEsxcliOutputParser;
class QProcess;

// Installs one component package on the host. The package arrives as a ZIP archive in
// the staging directory; up to three nested archives are unpacked (each through
// CGlobal::unzipArchive, which refuses entries that would leave their directory) until
// an installable file turns up, which goes one of three routes: a firmware carrier
// ("*_VMw.zip", applied with esxcli, its "./Execute_Component" run, then removed), a
// self-extracting package ("*.vmexe64", "*.vmexe", run directly), or an offline bundle
// (applied with esxcli after a downgrade check that may remove the installed component).
// The result is a kind and an update result word (updateresultword.h); kinds 6 and 7
// get one more attempt. Afterwards the archive and everything unpacked from it are gone.
//
// Every command runs by argument list (CConsoleLogCommand): names and parameters from
// the controller never become shell syntax. The controller's "--no-sig-check" reaches
// esxcli on the carrier and bundle routes, as the controller asks; a self-extracting
// package, which has no such check, never gets it.
//
// Owns its esxcli output parser. Main thread only; blocks while esxcli and the
// installers run, without a time limit.
class CInstall
{
public:
    // The answer when nothing was installed: the task-queue item becomes "Exception".
    static constexpr int kNotInstalled = 96;

    CInstall();
    virtual ~CInstall();
    CInstall(const CInstall&) = delete;
    CInstall& operator=(const CInstall&) = delete;

    // ---- The installation and its routes (cinstall.cpp) ----
    // 96 when nothing was installed (log and resultWord then untouched when no
    // installable file was found), else the route's answer: 0 from the bundle route, the
    // installer's exit status from the other two. packageSize is the controller's.
    int deployComponent(const QString& location, const QString& fileName, const QStringList& parameters, QString& log,
                        QString& resultWord, qint64 packageSize);
    // True when an installable file was found; fileName and location then name it and
    // its directory (the extraction directory of its level).
    bool validateBundleZip(QString& fileName, QString& location);
    // The firmware carrier route: the installer's exit status, or 96.
    int deployComponentBundle(const QString& location, const QString& fileName, QStringList parameters, int& kind,
                              QString& word);
    // The self-extracting route: the package's exit status, or 96.
    int deploySelfExtractingComponent(const QString& location, const QString& fileName, QStringList parameters,
                                      int& kind, QString& word, qint64 packageSize);
    // The return code the logs carry: kinds 0, 1 and 2 as they are, any other -1.
    static int resultCodeFromKind(int kind);
    // The major version of "rizere -v" (6.7.0 gives 6); 0 when it cannot be read.
    static int esxiMajorVersion();

    // ---- Installed versions, downgrade and removal (cinstall_versions.cpp) ----
    // True when the installed version of the bundle's component is above the one its
    // file name offers; componentName receives the installed component's name.
    bool isDowngrade(const QString& fileName, QString& componentName);
    // The installed display version (empty when none can be read).
    QString getInstalledVersion(const QString& fileName, QString& componentName);
    // Fills slot 0 (installed) or 1 (offered); false for an unusable installed version.
    bool parseVersion(const QString& version, int slot);
    // -1, 0 or 1 for slot 0 against slot 1.
    int compareVersions() const;
    static int compareVersionPieces(const QString& text0, int number0, bool isText0, const QString& text1, int number1,
                                    bool isText1);
    // The leading digits and the letters after them: "1a2" gives "1" and "a".
    static QStringList splitVersionPiece(const QString& text);
    // Removes a component (a carrier by its file name), output appended to logPath.
    void uninstallComponent(const QString& name, const QString& logPath, int esxiMajor);
    // The bundle route's esxcli run: 0, or 96; consoleText receives what esxcli printed.
    int deployBundleZip(const QString& location, const QString& fileName, QStringList parameters, int& kind,
                        QString& word, QString& consoleText);

    // ---- Component logs (cinstall_logs.cpp) ----
    // Appends the installation banner to the component log: 0 ready, 1 not.
    int openComponentLog(const QString& fileName);
    // The newest installation's section of the component log, banner first, control
    // characters removed; the missing-log text when there is no log.
    QString readInstallOutput(int returnCode, bool withReturnCode);
    // Replaces "localhost/<name before .zip>.log" in the work directory: 0, or 1.
    int writeComponentLog(const QString& fileName, const QString& text);

    // ---- RPM and DEB based hosts (cinstall_linuxpackages.cpp); no flow of this build uses them ----
    static bool readRebootRequired(const QString& directory, QString& value);
    static bool isRpmRebootRequired(const QString& packagePath);
    static bool isDebRebootRequired(const QString& packagePath);
    static QString interpretInstallExit(const QProcess& process, int& code, bool& rebootRequired, bool rpm,
                                        const QString& packagePath);
    static QString resultFromExitCode(int exitCode, int& code);
    static QString resultFromRpmExitCode(int exitCode, int& code);
    static int findRpmEntryPoint(const QString& package, QString& entryName, QString& entryPath);
    static int findDebEntryPoint(const QString& package, QString& entryName, QString& entryPath);

    // "/opt/nuv/tmp" below the root path, where the console logs lie.
    static QString workDirectory();

private:
    enum Route { Carrier, SelfExtracting, Bundle };
    struct Removal
    {
        QString component;
        QString version;
    };

    bool isDowngrade(const QString& fileName, QString& componentName, QString& installedVersion);
    // uninstallComponent's command; its exit status.
    int removeComponent(const QString& name, const QString& logPath, int esxiMajor);
    int attempt(Route route, const QString& directory, const QString& file, const QStringList& parameters, int& kind,
                QString& word, qint64 packageSize, QString& consoleText, Removal& removal);
    int runCarrierInstaller(const QString& file, const QStringList& parameters, const QString& consoleLog, int& kind,
                            QString& word);
    void removeDownload(const QString& location, const QString& fileName, bool carrier) const;
    bool slotIsUnreadable(int slot) const;

    static constexpr int kPieces = 5;
    QString pieceTexts[kPieces][2];
    qint32 pieceNumbers[kPieces][2];
    bool pieceIsText[kPieces][2];
    std::unique_ptr<CEsxcliOutputParser> parser;
};
