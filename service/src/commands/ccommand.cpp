/*
 * Checks the text that follows a command word and turns it into parameter records. init stores the
 * word and its text and empties the results; validate then picks the check for the command id, and
 * the checks split the text, add a record for each accepted parameter and finish with toJson. The
 * command object is filled only on success, whereas records added before a refusal stay in the
 * parameter object, so the verdict has to be looked at first.
 */
#include "ccommand.h"

#include "ccommandtextmask.h"
#include "cglobal.h"
#include "clogger.h"
#include "commandid.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char kParameterList[] = "parameter";
const char kFileName[] = "FILENAME";

QStringList credentialNames()
{
    return {QStringLiteral("OMBRIXUSERNAME"), QStringLiteral("OMBRIXPASSWORD"), QStringLiteral("OMBRIXCERTIFICATE")};
}

// Takes the list by value, so a caller's braced list can be extended and handed back.
QStringList withCredentialNames(QStringList names)
{
    return names << credentialNames();
}

// A "name=value" token splits at its first "=" only, so values that hold "=" (a
// baseline address with a query, a password) stay whole. False when there is no "=".
bool splitToken(const QString& token, QString& name, QString& value)
{
    const int equals = token.indexOf(QLatin1Char('='));
    if (equals < 0) {
        name = token;
        value.clear();
        return false;
    }
    name = token.left(equals);
    value = token.mid(equals + 1);
    return true;
}

// Empty parts are kept: an empty text gives one empty token, and two blanks in a row give an empty
// token between them. The checks that judge every token as a name refuse such a token unless they
// make an exception for it.
QStringList tokensOf(const QString& rest)
{
    return rest.split(QLatin1Char(' '));
}

} // namespace

CCommand::CCommand(int commandId, const QString& word, const QString& rest, CNUVMetadataInterface* metadata)
    : m_metadata(metadata)
{
    init(commandId, word, rest);
}

CCommand::~CCommand() = default;

// Puts the object back to a fresh start. Both objects are replaced, not emptied, and the key maps
// are cleared even for other commands, so keys of an earlier SET cannot linger.
void CCommand::init(int commandId, const QString& word, const QString& rest)
{
    m_commandId = commandId;
    m_word = word;
    m_rest = rest;
    m_parameterIndex = -1;
    m_parameters = HSharedPtr(new CHIntent);
    m_commandObject = HSharedPtr(new CHIntent);
    m_userKeys.clear();
    m_internalKeys.clear();
    if (commandId == CMD_SET) {
        buildSetKeyMaps(m_userKeys, m_internalKeys);
    }
}

// The last step of a successful check, called once the parameters have been added.
void CCommand::toJson()
{
    m_commandObject->setString(QStringLiteral("command_name"), m_word);
    m_commandObject->setInt(QStringLiteral("command_index"), m_commandId);
    m_commandObject->setObject(QStringLiteral("parameters"), m_parameters, false);
    m_commandObject->setClassName(QStringLiteral("command"));
}

// The index written is whatever m_parameterIndex holds at this moment: -1 from init, unless the
// SET check has just stored the key's own index there.
void CCommand::addParameter(const QString& name, const QString& value)
{
    const QString list = QLatin1String(kParameterList);
    // The list is created on first use, so a command without parameters has no "parameter" list at
    // all.
    if (m_parameters->listSize(list) <= 0) {
        m_parameters->setObjectList(list, HIntentList(), false);
    }
    CHIntent parameter;
    parameter.setString(QStringLiteral("parameter_name"), name);
    parameter.setString(QStringLiteral("parameter_value"), value);
    parameter.setInt(QStringLiteral("parameter_index"), m_parameterIndex);
    m_parameters->appendToObjectList(list, &parameter, false);
}

// The text must be truly empty; even a single blank refuses the command.
bool CCommand::validateNoParameters()
{
    if (!m_rest.isEmpty()) {
        return false;
    }
    toJson();
    return true;
}

bool CCommand::validateNoneOrNamed(const QStringList& allowedNames)
{
    return m_rest.isEmpty() ? validateNoParameters() : validateNamedParameters(allowedNames);
}

// Accepts "name=value", a bare name, or the flag form. An unknown name refuses the command, but
// the loop goes on and still records the known names after it.
bool CCommand::validateNamedParameters(const QStringList& allowedNames)
{
    const QStringList tokens = tokensOf(m_rest);
    // "-u user -p secret": the names are the flags and each value is the token after it,
    // which is never judged again as a name, so that "-p" or "-u" inside a user name or
    // password is no flag.
    const bool flagForm = m_rest.contains(QLatin1String("-u")) || m_rest.contains(QLatin1String("-p"));
    bool verdict = true;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        QString namePart;
        QString value;
        bool hasValue = false;
        if (flagForm) {
            if (!token.contains(QLatin1String("-u"), Qt::CaseInsensitive) &&
                !token.contains(QLatin1String("-p"), Qt::CaseInsensitive)) {
                continue;
            }
            namePart = token;
        } else {
            hasValue = splitToken(token, namePart, value);
        }
        // A name without "=" takes the next token as its value, or an empty one at the end of the
        // text. In the flag form that token is then skipped: "-u root -p a-p1" records -U with
        // "root" and -P with "a-p1". Otherwise it is also judged in its own turn, so "simulate
        // noautoverify" records both names.
        if (!hasValue && i + 1 < tokens.size()) {
            value = tokens.at(i + 1);
            if (flagForm) {
                ++i;
            }
        }
        const QString name = namePart.toUpper();
        if (allowedNames.contains(name, Qt::CaseInsensitive)) {
            addParameter(name, value);
        } else {
            verdict = false;
        }
    }
    if (verdict) {
        toJson();
    }
    return verdict;
}

// An unknown key only spoils the verdict and the remaining tokens are still checked, while a
// missing "=" or a refused value ends the check at once.
bool CCommand::validateSetParameters()
{
    bool verdict = true;
    for (const QString& token : tokensOf(m_rest)) {
        QString keyPart;
        QString value;
        const bool hasValue = splitToken(token, keyPart, value);
        const QString key = keyPart.toUpper();
        if (!m_userKeys.contains(key)) {
            verdict = false;
            continue;
        }
        if (!hasValue) {
            return false;
        }
        // The value recorded is the value checked: a "stagingdirectory=<tab>" must not
        // pass as non-empty and then be recorded empty.
        value = value.trimmed();
        // Has to be set before addParameter, which copies it into the record as "parameter_index".
        m_parameterIndex = m_userKeys.value(key);
        if (!validateSetKeyValue(m_parameterIndex, value, false)) {
            return false;
        }
        addParameter(key, value);
    }
    if (verdict) {
        toJson();
    }
    return verdict;
}

// The whole text is one path, so a file name with blanks inside works here, unlike in the checks
// that split into tokens.
bool CCommand::validateExistingFile()
{
    const QString path = m_rest.trimmed();
    if (!fileExists(path)) {
        return false;
    }
    addParameter(QLatin1String(kFileName), path);
    toJson();
    return true;
}

// An empty path is accepted and recorded as empty. For "/a/b/out.cfg" with "/a/b" missing, that
// directory is created now; the file itself is not.
bool CCommand::validateExportFile()
{
    QString path = m_rest.trimmed();
    bool located = true;
    if (!path.isEmpty() && !directoryOfPathExists(path)) {
        QString directory = QFileInfo(path).absolutePath();
        NUV_INFO(QStringLiteral("Absolute path of the file is %1").arg(directory));
        QDir base;
        located = CGlobal::makePath(base, directory);
        NUV_INFO(located ? QStringLiteral("Successfully created the location provided")
                         : QStringLiteral("Could not create the provided location"));
    }
    // Recorded even when the directory could not be made; in that case only toJson is left out.
    addParameter(QLatin1String(kFileName), path);
    if (located) {
        toJson();
    }
    return located;
}

bool CCommand::validateVersionParameters()
{
    if (m_rest.isEmpty()) {
        toJson();
        return true;
    }
    // The whole text must be the word, so "short" followed by a blank is refused. The name is
    // recorded in the case it was typed.
    if (m_rest.compare(QLatin1String("short"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    addParameter(m_rest, QString());
    toJson();
    return true;
}

// Stops at the first token it does not know. An empty text is refused too, because it yields one
// empty token that matches no name.
bool CCommand::validateConfigureParameters()
{
    for (const QString& token : tokensOf(m_rest)) {
        QString namePart;
        QString value;
        const bool hasValue = splitToken(token, namePart, value);
        const QString name = namePart.toUpper();
        if (name == QLatin1String("OPTIONS")) {
            // Searches within the value, so "options=BIOS,LOCALSTORAGE" passes and is recorded
            // whole as one parameter.
            const bool known = value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive) ||
                               value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive);
            if (!hasValue || !known) {
                return false;
            }
            addParameter(name, value.trimmed());
        } else if (name == QLatin1String("SERVERSETTINGS") || name == QLatin1String("STAGE")) {
            // These two are plain switches: anything typed after "=" is dropped.
            addParameter(name, QString());
        } else {
            return false;
        }
    }
    toJson();
    return true;
}

bool CCommand::validateParametersInstallFinishCommand()
{
    return validateReturnCode(QStringLiteral("Inside validateParametersInstallFinishCommand rest of the command %1"));
}

bool CCommand::validateParametersOmbrixQueuedUpdateCommand()
{
    return validateReturnCode(
        QStringLiteral("Inside validateParametersOmbrixQueuedUpdateCommand rest of the command %1"));
}

// The opening must hold a "%1", which receives the masked text. Names are judged on the real
// tokens but logged from the masked ones, and the two lists are read by the same index, so masking
// must keep the number of tokens.
bool CCommand::validateReturnCode(const QString& opening)
{
    NUV_INFO(opening.arg(CCommandTextMask::mask(m_rest)));
    const QStringList tokens = tokensOf(m_rest);
    const QStringList shown = CCommandTextMask::maskTokens(tokens);
    // Any token but the return code refuses the command, wherever it stands.
    bool verdict = true;
    for (int i = 0; i < tokens.size(); ++i) {
        QString name;
        QString value;
        const bool hasValue = splitToken(tokens.at(i), name, value);
        name = name.toUpper();
        QString shownName;
        QString shownValue;
        splitToken(shown.at(i), shownName, shownValue);
        NUV_INFO(QStringLiteral("Parameter name %1").arg(shownName.toUpper()));
        if (name != QLatin1String("NUVRETURNCODE")) {
            // An empty text arrives here as one empty token and keeps the verdict true, so the
            // command passes without a return code. In "NUVRETURNCODE=0 foo" the code is recorded,
            // then "foo" turns the verdict false.
            verdict = verdict && m_rest.isEmpty();
            continue;
        }
        if (!hasValue || value.trimmed().isEmpty()) {
            return false;
        }
        NUV_INFO(QStringLiteral("Parameter value %1").arg(value));
        addParameter(name, value.trimmed());
    }
    if (verdict) {
        toJson();
    }
    return verdict;
}

bool CCommand::validateImportKeysParameters()
{
    for (const QString& token : tokensOf(m_rest)) {
        QString name;
        QString path;
        const bool hasValue = splitToken(token, name, path);
        // Since the text was split at blanks, a path containing one fails: the part after the
        // blank has no "=".
        if (!hasValue || name.compare(QLatin1String("dir"), Qt::CaseInsensitive) != 0 || !fileExists(path)) {
            return false;
        }
        addParameter(QStringLiteral("IMPORTKEYS"), path);
    }
    toJson();
    return true;
}

// Meant to run once per init: parameters are appended, so a second call would record them again.
bool CCommand::validate()
{
    switch (m_commandId) {
    case CMD_HELP:
    case CMD_DEREGISTER:
    case CMD_ISSELFUPDATE:
    case CMD_IMPORTCONFIGFROMWPK:
    case CMD_CLEAROMBRIXCREDS:
    case CMD_CLEARCERTIFICATE:
    case CMD_DELETE:
        return validateNoParameters();
    case CMD_STATUS:
        NUV_INFO(QStringLiteral("Inside the validate parameter check for status"));
        return validateNoneOrNamed(withCredentialNames({QStringLiteral("serversettings")}));
    case CMD_STAGE:
        return validateNoneOrNamed(withCredentialNames({QStringLiteral("simulate")}));
    case CMD_DEPLOY:
        return validateNoneOrNamed(withCredentialNames(
            {QStringLiteral("simulate"), QStringLiteral("noautoverify"), QStringLiteral("offlinehighsecurity")}));
    case CMD_DEPLOYREBOOT:
        return validateNoneOrNamed(withCredentialNames({QStringLiteral("noautoverify")}));
    case CMD_SET:
        return validateSetParameters();
    case CMD_IMPORTCONFIG:
    case CMD_ADDCERTIFICATE:
        return validateExistingFile();
    case CMD_EXPORTCONFIG:
        return validateExportFile();
    case CMD_REGISTER:
        // On gEsxi700 the command is refused before its text is looked at, and the same holds for
        // stop and start below.
        return !gEsxi700 && validateNoParameters();
    case CMD_CLEARSTAGING:
        return validateNoneOrNamed({QStringLiteral("OMBRIXUSERNAME"), QStringLiteral("OMBRIXPASSWORD")});
    case CMD_ACTIVATE:
    case CMD_VERIFY:
        return validateNoneOrNamed(withCredentialNames({QStringLiteral("force")}));
    case CMD_STOP:
    case CMD_START:
        return !gEsxi700 && validateNoneOrNamed(credentialNames());
    case CMD_VERSION:
        return validateVersionParameters();
    case CMD_DEPLOYFINISH:
        return validateParametersInstallFinishCommand();
    case CMD_CONFIGURE:
        return validateConfigureParameters();
    case CMD_IMPORTKEYS:
        return validateImportKeysParameters();
    case CMD_OMBRIXQUEUEDUPDATE:
        return validateParametersOmbrixQueuedUpdateCommand();
    case CMD_CREATE:
        // The flags stand in the allowed list themselves; the comparison there ignores case, so
        // the upper-cased "-U" still matches.
        return !m_rest.isEmpty() && validateNamedParameters({QStringLiteral("-u"), QStringLiteral("-p")});
    default:
        // No command, and the ids only the program itself gives (recovery, schedule).
        return false;
    }
}

// True for directories as well as files, which lets "dir=" name a folder.
bool CCommand::fileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// Drops the last part of the path and tests the rest: "/a/b/out.cfg" asks for "/a/b", and a bare
// "out.cfg" asks for the current directory. A plain file in the directory's place answers false.
bool CCommand::directoryOfPathExists(const QString& path)
{
    return QFileInfo(QFileInfo(path).absolutePath()).isDir();
}
