#pragma once

#include "ccommandexecutor.h"
#include "setkey.h"

class CZQToolsSystemInventoryNS;

// "IMPORTCONFIG" and the settings backups: reads a configuration file, checks every key and
// value while reading, and hands the keys to its set companion, which applies them as
// "SET" would. When asked (import everything), or during a self-update, it also restores
// the system inventory that the export left in the staging directory.
//
// Every file may carry the internal keys too: the companion's state rules take them only
// while a self-update runs. Borrows the metadata interface; shares the companion.
class CImportConfigCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                 const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor,
                                 bool importEverythingFlag, bool offlineFlag);
    ~CImportConfigCommandExecutor() override;

    // 1 when refused, when the file is missing or rejected; otherwise the companion's
    // answer (0 when every key was applied).
    int execute() override;
    // Allowed at rest and after a request ended, in a self-update while staged, scheduled
    // or installing, and in any state while the operation mode is "Offline" (unless the
    // program runs in an offline environment); a refusal is printed.
    bool isCommandAllowed() override;

    // True when the whole file was read and every entry passed; parameters gets the
    // entries in file order.
    bool parseConfigFile(const QString& path, HIntentList& parameters) const;
    // True when the key is in the user map or the internal map (the user map first).
    bool lookupKey(const QString& key, int& index) const;
    // False for the index -1; else the key's value check (quiet with the second flag).
    bool validateImportedValue(int index, QString& value) const;
    // 0 when the page was filled from "ExportedSystemInventoryData.json" in the staging
    // directory, 1 otherwise (logged).
    int importSystemInventory(CZQToolsSystemInventoryNS& page) const;

protected:
    HIntentList m_parameters;                // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_setExecutor; // companion
    bool m_importEverythingFlag = false;     // restores the system inventory too
    bool m_offlineFlag = false;              // the offline environment
    SetKeyMap m_userKeys;
    SetKeyMap m_internalKeys;

private:
    QString fileName() const;
    // The import proper: 1 or the companion's answer.
    int importFile(const QString& path);
    void restoreSystemInventory();
};
