#pragma once

#include "ccommandexecutor.h"
#include "setkey.h"

#include <QStringList>

#include <memory>

class CRVXAdapter;
class CRVXInterface;

// "IMPORTCONFIGFROMWPK": during a self-update's installation, takes the settings that the
// bundle image (the baseline's ISO) carries for the program: the image is presented
// through the controller's virtual media, "nuv_cfg.dat" of the program's configuration
// directory is read like any configuration file, the set companion applies the keys, and
// the image is ejected again.
//
// A missing or unreadable file leaves the answer at 0: the installer that runs the
// command goes on with the settings it has.
//
// Owns a copy of the metadata interface (its own namespace objects over the shared
// store and controller links); borrows the adapter and the namespace interface; shares
// the companion.
class CImportConfigFromWPKCommandExecutor : public CCommandExecutor
{
public:
    CImportConfigFromWPKCommandExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* metadataInterface,
                                        CRVXAdapter* rvxAdapter, CRVXInterface* rvxInterface,
                                        const HIntentList& parameters, const CCommandExecutorSharedPtr& setExecutor);
    ~CImportConfigFromWPKCommandExecutor() override;

    // 1 when refused, the mount's answer when the image could not be mounted (29 while
    // the virtual media is busy), else the companion's answer or 0.
    int execute() override;
    // Only in a self-update that is installing; a refusal is told.
    bool isCommandAllowed() override;

    // The reader of configuration files with this executor's key maps; value checks
    // print their refusal on the console whatever the quiet flags.
    bool parseConfigFile(const QString& path, HIntentList& parameters) const;

    // "nuv_cfg.dat" of the program's configuration directory in the image's package tree
    // under the first of the mount points that has one; empty when there is none.
    static QString findConfigFile(const QStringList& mountPoints);

protected:
    std::unique_ptr<CNUVMetadataInterface> m_metadatacopy; // null when built without a facade
    CRVXAdapter* m_rvxAdapter = nullptr;                   // borrowed
    CRVXInterface* m_rvxInterface = nullptr;               // borrowed
    HIntentList m_parameters;                              // a copy of the command's parameter list
    CCommandExecutorSharedPtr m_setExecutor;               // companion
    SetKeyMap m_userKeys;
    SetKeyMap m_internalKeys;

private:
    // Steps between the mount and the dismount: the companion's answer or 0.
    int importFrom(const QStringList& mountPoints);
};
