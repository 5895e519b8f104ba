#pragma once

#include "chintent.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class CCommand;
class CNUVMetadataInterface;

// Reads one command line (without the program name): "-" or "/" and a command word, or
// "appaccount" and a word, then the rest of the line, which the command validates by
// the rules of its id. Prints nothing; refusals are logged and answered with false,
// and the caller tells the user. Command texts are logged with their secrets masked.
// Owns its current command (reused by every later parse) and the word table; the
// metadata interface is borrowed and handed to the command.
class CCommandLineParser
{
public:
    explicit CCommandLineParser(CNUVMetadataInterface* metadata);
    ~CCommandLineParser();
    CCommandLineParser(const CCommandLineParser&) = delete;
    CCommandLineParser& operator=(const CCommandLineParser&) = delete;

    // True when the word is known and the command's parameters are valid.
    bool parse(const QString& commandText);
    bool parseSingleCommand(const QString& commandText);
    // The current command's object once validation accepted it; null otherwise.
    HSharedPtr getCommandObject() const;

    // The id of the line's command word as parse reads it, before any validation of the
    // rest; CMD_NONE when the line has no known word. Logs nothing.
    static int commandIdOf(const QString& commandText);
    // Takes out of the arguments (program name already off) the switches the launchers
    // add: the first "--silent" and every "-installer", of exactly that spelling.
    static void dropLauncherSwitches(QStringList& arguments);

private:
    void buildCommandWordTable();
    // The id of an upper-case command word; 0 when it has none.
    int commandId(const QString& word) const;

    CNUVMetadataInterface* m_metadata = nullptr; // borrowed
    std::unique_ptr<CCommand> m_command;
    QHash<QString, int> m_words;
};
