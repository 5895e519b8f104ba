/*
 * Reduces esxcli console text to a numeric kind and an update result word. For a component install
 * the first line selects the form, the remaining lines become either attributes or one error text,
 * and the message step judges them; the other output type needs only the exit status number. Text
 * that fits no known pattern ends as kind 7 with a failed update. The steps share the members of
 * the parser, so they must run in order, with a reset before each new output.
 */
#include "cesxclioutputparser.h"

#include "clogger.h"
#include "updateresultword.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

const int kUnknownOutput = 7;
const int kFailedInstall = 100;

// Kinds of first line, not result kinds: the downgrade header is 4 here but gives result kind 3.
enum HeaderKind : int { Result = 0, ResultNoColon = 1, InstallationError = 2, DependencyError = 3, Downgrade = 4 };

const char kDowngradeHeader[] = "[ComponentDowngradeError]";

QString word(const char* text)
{
    return QString::fromLatin1(text);
}

// An attribute that is absent arrives as an empty string and so counts as false.
bool isTrue(const QString& value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

} // namespace

CEsxcliOutputParser::CEsxcliOutputParser()
{
    // Lookups in this table are exact and case-sensitive, so the heading needs an entry with its
    // colon and another without.
    headerKinds.insert(QStringLiteral("Installation Result:"), Result);
    headerKinds.insert(QStringLiteral("Installation Result"), ResultNoColon);
    headerKinds.insert(QStringLiteral("[InstallationError]"), InstallationError);
    headerKinds.insert(QStringLiteral("[DependencyError]"), DependencyError);
    headerKinds.insert(QString::fromLatin1(kDowngradeHeader), Downgrade);
}

CEsxcliOutputParser::~CEsxcliOutputParser() = default;

// Sets a failed installation first, so a step that finds nothing better leaves that answer
// standing. An unknown output type returns 1 but still counts as parsed, and getResult then gives
// kind 100 with a failed update.
int CEsxcliOutputParser::parse(const QString& output, int outputType)
{
    parsed = true;
    resultKind = kFailedInstall;
    updateResult = word(UpdateResultWord::kUpdateFailed);
    consoleOutput = output.trimmed();
    switch (outputType) {
    case ComponentInstall:
        // This order is needed: parseAttributes chooses its form by the header, and parseMessage
        // reads the header together with the attributes or the error text.
        parseHeader();
        parseAttributes();
        parseMessage();
        return 0;
    case ExitStatus:
        parseExitStatus();
        return 0;
    default:
        NUV_ERROR(QStringLiteral("ESXCLI console output from an unknown component type is provided"));
        return 1;
    }
}

int CEsxcliOutputParser::getResult(int& kind, QString& result) const
{
    if (!parsed) {
        return 1;
    }
    kind = resultKind;
    result = updateResult;
    return 0;
}

void CEsxcliOutputParser::reset()
{
    header.clear();
    attributes.clear();
    errorText.clear();
    parsed = false;
}

// Translates a return code and hands the word back through result. It does not mark the parser as
// parsed, so after a reset getResult still answers 1.
void CEsxcliOutputParser::setResult(int kind, QString& result)
{
    resultKind = kind;
    // Code 3 has two meanings, and the header of an earlier parse decides: a downgrade is a
    // failure, anything else, also the empty header after a reset, means already up to date.
    if (kind == 3) {
        updateResult = header.compare(QLatin1String(kDowngradeHeader), Qt::CaseInsensitive) == 0
                           ? word(UpdateResultWord::kUpdateFailed)
                           : word(UpdateResultWord::kAlreadyUpToDate);
    } else {
        resultName();
    }
    result = updateResult;
}

void CEsxcliOutputParser::notUnderstood(const QString& reason)
{
    resultKind = kUnknownOutput;
    updateResult = word(UpdateResultWord::kUpdateFailed);
    NUV_ERROR(reason);
    NUV_INFO(QStringLiteral("ESXCLI console output is : %1").arg(consoleOutput));
}

void CEsxcliOutputParser::parseHeader()
{
    // Simplifying drops a carriage return at the line end and collapses inner blanks, so such
    // differences do not spoil the lookup. Empty output gives an empty header, which is unknown.
    header = consoleOutput.section(QLatin1Char('\n'), 0, 0).simplified();
    if (!headerKinds.contains(header)) {
        notUnderstood(QStringLiteral("ESXCLI console output has an unknown header string = [%1]").arg(header));
    }
}

void CEsxcliOutputParser::parseAttributes()
{
    QStringList lines = consoleOutput.split(QLatin1Char('\n'));
    // Drops the header line. Splitting yields at least one element even for empty text, so there
    // is always one to remove.
    lines.removeFirst();
    const bool attributeForm = header.compare(QLatin1String("Installation Result:"), Qt::CaseInsensitive) == 0 ||
                               header.compare(QLatin1String("Installation Result"), Qt::CaseInsensitive) == 0 ||
                               header.compare(QLatin1String(kDowngradeHeader), Qt::CaseInsensitive) == 0;
    if (!attributeForm) {
        // Joined into one line with single blanks, so that a known phrase is still found when the
        // console wrapped it over two lines.
        errorText = lines.join(QLatin1Char('\n')).simplified();
        attributes.clear();
        return;
    }
    for (const QString& line : lines) {
        const QString simple = line.simplified();
        const QStringList parts = simple.split(QLatin1Char(':'));
        if (parts.size() < 2) {
            NUV_INFO(QStringLiteral("Ignoring line [%1]").arg(simple));
            continue;
        }
        // Only the first colon separates key and value: "Message: Error: x" is stored as Message
        // with the value "Error: x". A repeated key replaces the earlier value, and values from a
        // previous output stay until reset clears them.
        attributes.insert(parts.first().simplified(), parts.mid(1).join(QLatin1Char(':')).simplified());
    }
    errorText.clear();
}

void CEsxcliOutputParser::parseMessage()
{
    const auto kind = headerKinds.constFind(header);
    if (kind == headerKinds.constEnd()) {
        // parseHeader has already recorded kind 7 for an unknown header, and returning here keeps
        // it.
        return;
    }
    const auto set = [this](int k, const char* result) {
        resultKind = k;
        updateResult = word(result);
    };
    switch (kind.value()) {
    case Result:
    case ResultNoColon: {
        const QString message = attributes.value(QStringLiteral("Message"));
        const bool reboot = isTrue(attributes.value(QStringLiteral("Reboot Required")));
        const auto says = [&message](const char* text) {
            return message.contains(QLatin1String(text), Qt::CaseInsensitive);
        };
        // Tested before the success phrases, so a message containing both counts as unchanged. A
        // required reboot overrides either outcome: "Operation finished successfully" gives kind
        // 0, but kind 1 when Reboot Required is true. A missing Message is empty, matches nothing
        // and ends as kind 7.
        if (says("Host is not changed")) {
            reboot ? set(1, UpdateResultWord::kSystemResetRequired) : set(2, UpdateResultWord::kSuccess);
        } else if (says("Operation finished successfully") || says("update completed successfully")) {
            reboot ? set(1, UpdateResultWord::kSystemResetRequired) : set(0, UpdateResultWord::kSuccess);
        } else {
            notUnderstood(
                QStringLiteral("ESXCLI console output Message string [%1] does not match known values").arg(message));
        }
        break;
    }
    case InstallationError:
        // The word is set directly because resultName would turn the same kind 100 into an
        // internal error and lose the reason.
        if (errorText.contains(QLatin1String("Could not find a trusted signer"), Qt::CaseInsensitive)) {
            set(kFailedInstall, UpdateResultWord::kUpdateInvalidFile);
        } else {
            notUnderstood(QStringLiteral("ESXCLI console output has an unknown installation error"));
        }
        break;
    case DependencyError:
        if (errorText.contains(QLatin1String("change the host acceptance level"), Qt::CaseInsensitive)) {
            set(6, UpdateResultWord::kUpdateDependencyFailure);
        } else {
            notUnderstood(QStringLiteral("ESXCLI console output has an unknown dependency error"));
        }
        break;
    // The header alone decides here. The word differs from that of resultName, which reads kind 3
    // as already up to date.
    case Downgrade:
        set(3, UpdateResultWord::kUpdateFailed);
        break;
    default:
        notUnderstood(QStringLiteral("ESXCLI console output has an unknown header string"));
        break;
    }
}

void CEsxcliOutputParser::parseExitStatus()
{
    // Every digit counts: a status of 12 is 12, not 1.
    static const QRegularExpression status(QStringLiteral("Exit Status: ([0-9]+)"));
    const QRegularExpressionMatch match = status.match(consoleOutput);
    bool readable = false;
    // readable stays false both without a match and when the digits do not fit an int, as in "Exit
    // Status: 99999999999"; either way the output counts as not understood. A status of 12 is kept
    // as kind 12 and named a failed update.
    const int kind = match.hasMatch() ? match.captured(1).toInt(&readable) : 0;
    if (!readable) {
        notUnderstood(QStringLiteral("ESXCLI console output does not have exit status"));
        return;
    }
    resultKind = kind;
    resultName();
}

// Derives the word from resultKind alone, so the kind has to be set first. Kinds without a case of
// their own, such as 4 and 7, become a failed update.
void CEsxcliOutputParser::resultName()
{
    switch (resultKind) {
    case 0:
        updateResult = word(UpdateResultWord::kSuccess);
        break;
    case 1:
        updateResult = word(UpdateResultWord::kSystemResetRequired);
        break;
    case 2:
    case 3:
        updateResult = word(UpdateResultWord::kAlreadyUpToDate);
        break;
    case 5:
        updateResult = word(UpdateResultWord::kUpdateCancelled);
        break;
    case 6:
        updateResult = word(UpdateResultWord::kUpdateDependencyFailure);
        break;
    case kFailedInstall:
        updateResult = word(UpdateResultWord::kInternalError);
        break;
    default:
        updateResult = word(UpdateResultWord::kUpdateFailed);
        break;
    }
}

// Reads line by line and stops at the first line after which both values are known. If only the
// version turns up it is still returned, and componentName keeps what the caller had in it.
QString CEsxcliOutputParser::parseComponentDetails(const QString& keyValueText, QString& componentName) const
{
    static const QRegularExpression nameKey(QStringLiteral("^Name$"));
    QString name;
    QString version;
    for (const QString& line : keyValueText.split(QLatin1Char('\n'))) {
        if (name.isEmpty() && line.contains(QLatin1String("Name"))) {
            const QStringList pieces = line.split(QLatin1Char('.'));
            // The third dot-separated piece must be exactly Name, which keeps out keys such as
            // DisplayName: "a.b.Name.string=tool" gives tool, while "a.b.Name=tool" does not match
            // because its third piece is "Name=tool".
            if (pieces.size() >= 3 && nameKey.match(pieces.at(2)).hasMatch()) {
                name = line.section(QLatin1Char('='), 1, 1);
            }
        }
        if (line.contains(QLatin1String("DisplayVersion"))) {
            // Takes the text between the first and second equals sign, without trimming it. Until
            // a name is found, a later version line replaces an earlier one.
            version = line.section(QLatin1Char('='), 1, 1);
        }
        if (!name.isEmpty() && !version.isEmpty()) {
            componentName = name;
            NUV_INFO(QStringLiteral("Component name is %1 and displayversion is %2").arg(name, version));
            break;
        }
        NUV_ERROR(QStringLiteral("Component name or version could not be parsed"));
    }
    return version;
}
