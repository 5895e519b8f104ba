#pragma once

#include "ccommandexecutor.h"

#include <QString>
#include <QStringList>

// Writes the update settings as a configuration file (entries of a "[<KEY>]" line and a
// value line), for "EXPORTCONFIG" and for the settings backups that installations and
// self-updates import again; a file with the state block also exports the system
// inventory into the staging directory.
//
// A file the administrator names is written in place (through a link, keeping its mode);
// the settings backups are replaced atomically.
//
// Borrows the metadata interface; keeps its own copy of the parameter list, of which only
// the first object ("FILENAME") is read.
class CExportConfigCommandExecutor : public CCommandExecutor
{
public:
    CExportConfigCommandExecutor(bool serviceFlag, bool quietFlag, bool firstExportFlag,
                                 CNUVMetadataInterface* metadataInterface, const HIntentList& parameters,
                                 bool secondExportFlag);
    ~CExportConfigCommandExecutor() override;

    // 0 when the file was written, 1 when it could not be.
    int execute() override;
    // The export runs in every request state.
    bool isCommandAllowed() override;

    // NuvarroToolsConfiguration_<date>_<time>.dat in the program's directory.
    static QString defaultFileName();
    // The system inventory file in the staging directory the setting names, as the program
    // reaches it: where the export writes and the import reads. Empty for no setting.
    static QString exportedInventoryPath(const QString& stagingDirectory);
    // "REWRITE,DOWNGRADE,..." or "None"; empty when the options cannot be read.
    QString exportInstallationOptions();
    // "WRM,SNMP,WBEM" or "None"; empty when the components cannot be read.
    QString exportOptionalComponents();
    // Appends the three reboot entries and their summary rows; none when unreadable.
    void exportRebootOptions(QString& file, QString& summary);
    // 0 when "ExportedSystemInventoryData.json" was written into the staging directory.
    int exportSystemInventory();

protected:
    void appendStateBlock(QString& file);
    void appendSettingsBlock(QString& file, QString& summary);
    // Tells, as errors, the keys whose values this run left out of the file.
    void reportLeftOut();

    bool m_firstExportFlag = false;  // a settings backup: a running self-update adds no state block
    HIntentList m_parameters;        // a copy of the caller's parameter list
    bool m_secondExportFlag = false; // the state block and the inventory export always
    QStringList m_leftOut;           // keys of this run whose values would read as something else
};
