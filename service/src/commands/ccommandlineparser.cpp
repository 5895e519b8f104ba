/*
 * Turns one command line into a validated command object. parse refuses an empty line and passes
 * the rest to parseSingleCommand, which splits off the word, looks up its id in the word table and
 * has the one CCommand validate what follows. getCommandObject then hands out what that command
 * built. Go by the result of parse before asking for it: a line refused before its word is known
 * leaves the previous command in place.
 */
#include "ccommandlineparser.h"

#include "ccommand.h"
#include "ccommandtextmask.h"
#include "clogger.h"
#include "commandid.h"

#include <QStringList>

namespace {

struct WordRow
{
    const char* word;
    int id;
};

// Spelled in upper case because splitCommand upper-cases the typed word and the hash lookup is
// exact. Several words may share one id, as "HELP" and "?" do.
const WordRow kWords[] = {
    {"HELP", CMD_HELP},
    {"?", CMD_HELP},
    {"STATUS", CMD_STATUS},
    {"STAGE", CMD_STAGE},
    {"DEPLOY", CMD_DEPLOY},
    {"DEPLOYREBOOT", CMD_DEPLOYREBOOT},
    {"SET", CMD_SET},
    {"IMPORTCONFIG", CMD_IMPORTCONFIG},
    {"EXPORTCONFIG", CMD_EXPORTCONFIG},
    {"REGISTER", CMD_REGISTER},
    {"DEREGISTER", CMD_DEREGISTER},
    {"CLEARSTAGING", CMD_CLEARSTAGING},
    {"ACTIVATE", CMD_ACTIVATE},
    {"STOP", CMD_STOP},
    {"START", CMD_START},
    {"VERSION", CMD_VERSION},
    {"DEPLOYFINISH", CMD_DEPLOYFINISH},
    {"VERIFY", CMD_VERIFY},
    {"ISSELFUPDATE", CMD_ISSELFUPDATE},
    {"CONFIGURE", CMD_CONFIGURE},
    {"IMPORTKEYS", CMD_IMPORTKEYS},
    {"IMPORTCONFIGFROMWPK", CMD_IMPORTCONFIGFROMWPK},
    {"CLEAROMBRIXCREDS", CMD_CLEAROMBRIXCREDS},
    {"ADDCERTIFICATE", CMD_ADDCERTIFICATE},
    {"CLEARCERTIFICATE", CMD_CLEARCERTIFICATE},
    {"DELETE", CMD_DELETE},
    {"CREATE", CMD_CREATE},
};

const char kAppAccount[] = "appaccount";

void logInvalid(const QString& what)
{
    // Masked because the text can be a whole refused line, parameters and secrets included.
    NUV_INFO(QStringLiteral("Command %1 is invalid").arg(CCommandTextMask::mask(what)));
}

// The command word (upper case, empty when the line has none) and the rest of the line;
// false for a line that starts with neither "-", "/" nor "appaccount".
bool splitCommand(const QString& commandText, QString& word, QString& rest)
{
    const bool prefixed = commandText.startsWith(QLatin1Char('-')) || commandText.startsWith(QLatin1Char('/'));
    if (!prefixed && !commandText.startsWith(QLatin1String(kAppAccount), Qt::CaseInsensitive)) {
        return false;
    }
    // Splitting at every blank keeps empty tokens, so "- help" yields an empty word with "help" as
    // the rest, and parseSingleCommand refuses it.
    QStringList tokens = commandText.split(QLatin1Char(' '));
    if (prefixed) {
        word = tokens.takeFirst().mid(1).trimmed().toUpper();
    } else {
        // Whatever follows the ten letters in the first token is dropped with it.
        tokens.removeFirst();
        // "appaccount" alone leaves no token: the word stays empty and the split still succeeds,
        // so the caller has to test for an empty word.
        if (!tokens.isEmpty()) {
            word = tokens.takeFirst().trimmed().toUpper();
        }
    }
    // Joining with the same single blank restores runs of blanks inside a value; only the ends are
    // trimmed.
    rest = tokens.join(QLatin1Char(' ')).trimmed();
    return true;
}

} // namespace

CCommandLineParser::CCommandLineParser(CNUVMetadataInterface* metadata) : m_metadata(metadata)
{
    buildCommandWordTable();
}

CCommandLineParser::~CCommandLineParser() = default;

void CCommandLineParser::buildCommandWordTable()
{
    m_words.clear();
    for (const WordRow& row : kWords) {
        m_words.insert(QString::fromLatin1(row.word), row.id);
    }
}

int CCommandLineParser::commandId(const QString& word) const
{
    return m_words.value(word, CMD_NONE);
}

bool CCommandLineParser::parse(const QString& commandText)
{
    // The level is tested first so that the masking work is done only when the line will be
    // logged.
    if (gLogger != nullptr && gLogger->debugEnabled()) {
        NUV_DEBUG(QStringLiteral("Command without EXE name: %1").arg(CCommandTextMask::mask(commandText)));
    }
    if (commandText.isEmpty()) {
        NUV_INFO(QStringLiteral("No command provided"));
        return false;
    }
    return parseSingleCommand(commandText);
}

bool CCommandLineParser::parseSingleCommand(const QString& commandText)
{
    QString word;
    QString rest;
    bool valid = false;
    if (!splitCommand(commandText, word, rest)) {
        logInvalid(commandText);
    } else {
        const int id = word.isEmpty() ? CMD_NONE : commandId(word);
        if (id == CMD_NONE) {
            logInvalid(word);
        } else {
            if (!m_command) {
                m_command.reset(new CCommand(id, word, rest, m_metadata));
            } else {
                // init must run before validate, otherwise the check would see the previous line's
                // id and rest.
                m_command->init(id, word, rest);
            }
            valid = m_command->validate();
        }
    }
    if (!valid) {
        NUV_INFO(QStringLiteral("at the end of the parseSingleCommand status is false"));
    }
    return valid;
}

int CCommandLineParser::commandIdOf(const QString& commandText)
{
    QString word;
    QString rest;
    if (!splitCommand(commandText, word, rest) || word.isEmpty()) {
        return CMD_NONE;
    }
    // Null metadata is enough here, since only the word table is used and no command is created.
    const CCommandLineParser parser(nullptr);
    return parser.commandId(word);
}

void CCommandLineParser::dropLauncherSwitches(QStringList& arguments)
{
    // Left at the front of the line, this would be read as the word "-SILENT", which the table
    // does not hold.
    arguments.removeOne(QStringLiteral("--silent"));
    arguments.removeAll(QStringLiteral("-installer"));
}

HSharedPtr CCommandLineParser::getCommandObject() const
{
    if (!m_command) {
        return HSharedPtr();
    }
    const HSharedPtr object = m_command->commandObject();
    return object->hasMember(QStringLiteral("command_name")) ? object : HSharedPtr();
}
