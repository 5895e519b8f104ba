#pragma once

#include "chintent.h"

#include <QHash>
#include <QString>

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

private:
    void buildCommandWordTable();
    // The id of an upper-case command word; 0 when it has none.
    int commandId(const QString& word) const;

    CNUVMetadataInterface* m_metadata = nullptr; // borrowed
    std::unique_ptr<CCommand> m_command;
    QHash<QString, int> m_words;
};
