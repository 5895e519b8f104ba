/*
 * Builds the text report and sends its lines to the console or a file. The constructor sets the
 * default labels and opens the file, generate() first collects the status values, then prints the
 * status block and, unless a queued update is active, the report chosen by the request state.
 * Every line ends in writeLine(), which alone knows the target. The static helpers format and
 * parse text without touching a report object.
 */
#include "creport.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvmetadatainterface.h"
#include "crvxinterface.h"

namespace {

constexpr int kColumn = 40;
const char kForceDeploy[] = "Force Deploy";

} // namespace

CReport::CReport(CNUVMetadataInterface* metadataInterface, const QString& fileName, bool toFile)
    : m_metadataInterface(metadataInterface), m_fileName(fileName), m_toFile(toFile)
{
    buildLabels();
    if (!m_toFile) {
        return;
    }
    // m_file exists only for a file report, and a failed open leaves it closed; isFileOpen()
    // covers both cases.
    m_file.reset(new QFile(m_fileName));
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        NUV_ERROR(QStringLiteral("Failed to open %1 for writing").arg(m_fileName));
    }
}

CReport::~CReport()
{
    if (isFileOpen()) {
        m_file->close();
    }
}

void CReport::generate(bool offline)
{
    // The later steps dereference the metadata interface without asking again.
    if (m_metadataInterface == nullptr || m_metadataInterface->rvxInterface() == nullptr) {
        NUV_ERROR(QStringLiteral("The status report has no namespaces to read"));
        return;
    }
    // Has to come first: it reads the request status by which printChosenReport() chooses.
    collectStatusValues(offline);
    printStatusBlock();
    if (m_metadataInterface->isQueuedUpdateActive()) {
        NUV_INFO(QStringLiteral("Velmora Mode : Fetch Ombrix task queue directly"));
        return;
    }
    printChosenReport();
}

// "Downgrade" with "No" gives 9 letters and 31 dots, ": ", then 2 letters and 38 blanks, 82
// characters in all.
QString CReport::formatLine(const QString& label, const QString& value)
{
    return label.leftJustified(kColumn, QLatin1Char('.')) + QStringLiteral(": ") +
           value.leftJustified(kColumn, QLatin1Char(' '));
}

// A state whose task type does not occur keeps the caller's value. With two BIOS tasks, "Running"
// and then "Completed", biosState ends as "Completed".
void CReport::readTaskStates(const HIntentList& tasks, QString& biosState, QString& storageState)
{
    for (const HSharedPtr& task : tasks) {
        bool found = false;
        const HSharedPtr properties =
            task.isNull() ? HSharedPtr() : task->getObject(QStringLiteral("Properties"), found);
        if (properties.isNull()) {
            continue;
        }
        const HSharedPtr baseline = properties->getObject(QStringLiteral("BaselineSettings"), found);
        const HSharedPtr results = properties->getObject(QStringLiteral("TaskResults"), found);
        if (baseline.isNull() || results.isNull()) {
            continue;
        }
        bool typed = false;
        const QString type = baseline->getString(QStringLiteral("Type"), typed);
        if (!typed) {
            continue;
        }
        const QString state = results->getString(QStringLiteral("TaskState"), found);
        if (type.compare(QLatin1String("BIOS"), Qt::CaseInsensitive) == 0) {
            biosState = state;
        } else if (type.compare(QLatin1String("STORAGE"), Qt::CaseInsensitive) == 0) {
            storageState = state;
        }
    }
}

// An empty BIOS state and "Completed" give "Bios:N/A; LocalStorage:Completed; ", with the closing
// blank, so more text can follow directly.
QString CReport::taskStatePrefix(const QString& biosState, const QString& storageState)
{
    const auto shown = [](const QString& state) { return state.isEmpty() ? QStringLiteral("N/A") : state; };
    return QStringLiteral("Bios:%1; ").arg(shown(biosState)) +
           QStringLiteral("LocalStorage:%1; ").arg(shown(storageState));
}

// "%1-%2" with the arguments "a%2" and "b" gives "a%2-b", because inserted text is not scanned
// again.
QString CReport::fillPlaceholders(const QString& text, const QStringList& arguments)
{
    QString filled;
    filled.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        int end = i + 1;
        // Takes the whole run of digits, so "%12" means argument 12 and never argument 1 followed
        // by a "2".
        while (text.at(i) == QLatin1Char('%') && end < text.size() && text.at(end).isDigit()) {
            ++end;
        }
        const int number = end > i + 1 ? text.mid(i + 1, end - i - 1).toInt() : 0;
        if (number >= 1 && number <= arguments.size()) {
            filled += arguments.at(number - 1);
            i = end - 1;
        } else {
            // Without a matching argument only this character is copied; the digits after a "%"
            // follow in the next rounds, so "%0" or a number beyond the list stays as written.
            filled += text.at(i);
        }
    }
    return filled;
}

QString CReport::deployResultsPath()
{
    return gWorkDir.absoluteFilePath(QStringLiteral("logs")) + QStringLiteral("/nuv_deploy_results.txt");
}

QString CReport::writeDeployResults(CNUVMetadataInterface* metadataInterface)
{
    const QString path = deployResultsPath();
    CReport report(metadataInterface, path, true);
    report.generate(false);
    // Only the destructor closes the file, so after generate() this still tells whether the
    // constructor could open it.
    if (report.isFileOpen()) {
        return QStringLiteral("For more details use nuv -status command or review %1").arg(path);
    }
    return QStringLiteral("For more details use nuv -status command");
}

// ---- Lines ----

void CReport::buildLabels()
{
    // The defaults the report shows when nothing sets these labels later; the last two exist only
    // where the controller side offers them.
    m_labels = HSharedPtr(new CHIntent);
    m_labels->setString(QLatin1String(kForceDeploy), QStringLiteral("No"));
    if (hasDowngradeAndRewrite()) {
        m_labels->setString(QStringLiteral("Downgrade"), QStringLiteral("No"));
        m_labels->setString(QStringLiteral("Rewrite"), QStringLiteral("No"));
    }
}

void CReport::writeLine(const QString& line)
{
    if (!m_toFile) {
        CGlobal::printToConsole(line, true);
        return;
    }
    if (isFileOpen()) {
        m_file->write(line.toUtf8() + '\n');
    }
}

void CReport::printLine(const QString& name)
{
    printField(name, label(name));
}

void CReport::printField(const QString& name, const QString& value)
{
    writeLine(formatLine(name, value));
}

QString CReport::label(const QString& name) const
{
    bool found = false;
    return m_labels->getString(name, found);
}

void CReport::setLabel(const QString& name, const QString& value)
{
    m_labels->setString(name, value);
}

// Null-safe because the constructor gets here through buildLabels(), before generate() has checked
// the interfaces.
bool CReport::hasDowngradeAndRewrite() const
{
    return m_metadataInterface != nullptr && m_metadataInterface->rvxInterface() != nullptr &&
           m_metadataInterface->rvxInterface()->hasDowngradeAndRewrite();
}
