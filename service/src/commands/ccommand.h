#pragma once

#include "chintent.h"
#include "setkey.h"

#include <QString>
#include <QStringList>

class CNUVMetadataInterface;

// One parsed command: its id, its upper-case word and the rest of the line after the
// word. Validation reads the rest by the rules of the id and, on success, writes the
// command object the executors are built from:
//   class "command": "command_name" (text), "command_index" (int), "parameters" (object)
//   "parameters": "parameter", a list of objects with "parameter_name",
//                 "parameter_value" and "parameter_index" (the SetKey for "SET", else -1)
// The command object carries "command_name" exactly when validation accepted the
// command. Validation reads no namespace; it prints only the value refusals of "SET".
// Owns its parameter and command objects; the metadata interface is borrowed and only
// kept for the owner.
class CCommand
{
public:
    CCommand(int commandId, const QString& word, const QString& rest, CNUVMetadataInterface* metadata);
    ~CCommand();
    CCommand(const CCommand&) = delete;
    CCommand& operator=(const CCommand&) = delete;

    // Starts over for another line: new, empty parameter and command objects.
    void init(int commandId, const QString& word, const QString& rest);
    bool validate();

    int commandId() const { return m_commandId; }
    QString commandWord() const { return m_word; }
    QString rest() const { return m_rest; }
    CNUVMetadataInterface* metadataInterface() const { return m_metadata; }
    // Empty (no members) until a check accepted the command.
    HSharedPtr commandObject() const { return m_commandObject; }

    void toJson();
    void addParameter(const QString& name, const QString& value);

    // The checks, one per kind of command; each writes the command object on success.
    bool validateNoParameters();
    bool validateNamedParameters(const QStringList& allowedNames);
    bool validateSetParameters();
    bool validateExistingFile();
    bool validateExportFile();
    bool validateVersionParameters();
    bool validateConfigureParameters();
    bool validateParametersInstallFinishCommand();
    bool validateParametersOmbrixQueuedUpdateCommand();
    bool validateImportKeysParameters();

    static bool fileExists(const QString& path);
    // The directory part of the path exists (for a bare file name, the current directory).
    static bool directoryOfPathExists(const QString& path);

private:
    bool validateNoneOrNamed(const QStringList& allowedNames);
    bool validateReturnCode(const QString& opening);

    int m_commandId = 0;
    int m_parameterIndex = -1;
    CNUVMetadataInterface* m_metadata = nullptr; // borrowed
    QString m_word;
    QString m_rest;
    SetKeyMap m_userKeys;
    SetKeyMap m_internalKeys;
    HSharedPtr m_parameters;
    HSharedPtr m_commandObject;
};
