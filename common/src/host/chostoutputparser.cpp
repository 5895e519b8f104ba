/*
 * Picks single facts out of the text that host tools print: versions, uptime, free blocks, and
 * what a process line runs. Each method works on its arguments alone and keeps no state, so calls
 * need no order. Where a method returns bool beside an output argument, false means the text had
 * too few parts and the output was left as it was; a number that cannot be read becomes 0 instead.
 */
#include "chostoutputparser.h"

#include <QFileInfo>

bool CHostOutputParser::esxiVersion(const QString& output, QString& version)
{
    if (output.isEmpty()) {
        return false;
    }
    // Splits at each single blank, so two blanks in a row make an empty piece and shift the count.
    const QStringList pieces = output.split(QLatin1Char(' '));
    if (pieces.size() <= 2) {
        return false;
    }
    version = pieces.at(2);
    return true;
}

bool CHostOutputParser::maintenanceModeOn(const QString& output)
{
    return !output.contains(QLatin1String("Disabled"), Qt::CaseInsensitive);
}

qint64 CHostOutputParser::uptimeMicroseconds(const QString& output)
{
    bool ok = false;
    const qint64 value = output.trimmed().toLongLong(&ok);
    return ok ? value : 0;
}

CHostOutputParser::InstanceKind CHostOutputParser::instanceKind(const QString& commandLine)
{
    const QString simplified = commandLine.simplified();
    const QStringList words = simplified.split(QLatin1Char(' '));
    // The whole base name must match: "/usr/bin/nuv /svc" is the service and "nuv -x" a command,
    // while "nuv" alone or with a bare "-" is neither.
    if (simplified.isEmpty() || words.size() < 2 || QFileInfo(words.at(0)).fileName() != QLatin1String("nuv")) {
        return NotAnInstance;
    }
    const QString& first = words.at(1);
    if (first == QLatin1String("/svc")) {
        return ServiceInstance;
    }
    if (first.size() > 1 && first.startsWith(QLatin1Char('-'))) {
        return CommandInstance;
    }
    return NotAnInstance;
}

bool CHostOutputParser::runsProgram(const QString& commandLine, const QString& name)
{
    const QString program = commandLine.simplified().section(QLatin1Char(' '), 0, 0);
    // Every text ends with an empty one, so an empty name has to be refused separately.
    return !name.isEmpty() && QFileInfo(program).fileName().endsWith(name);
}

bool CHostOutputParser::dfAvailableBlocks(const QByteArray& output, quint64& blocks)
{
    const QList<QByteArray> lines = output.split('\n');
    if (lines.size() < 2) {
        return false;
    }
    // The columns are padded with blanks, which simplified folds into one: "/dev/sda1  1000  400
    // 600  40%  /" gives 600 as field 3. An unreadable number still returns true, with 0 blocks.
    const QList<QByteArray> fields = lines.at(1).simplified().split(' ');
    if (fields.size() < 4) {
        return false;
    }
    bool ok = false;
    const quint64 value = fields.at(3).toULongLong(&ok);
    blocks = ok ? value : 0;
    return true;
}

void CHostOutputParser::packageVersion(const QString& packagePath, QString& version, int& build)
{
    // "/tmp/nuv-6.6.0-120.linux.x86_64.rpm" gives version "6.6.0-120" and build 120. Without the
    // prefix the version is empty and the build 0.
    const QString name = packagePath.section(QLatin1Char('/'), -1);
    const QString prefix = QStringLiteral("nuv-");
    version.clear();
    const int start = name.indexOf(prefix);
    if (start >= 0) {
        QString rest = name.mid(start + prefix.size());
        // A second prefix in the name ends the version text there.
        const int next = rest.indexOf(prefix);
        if (next >= 0) {
            rest = rest.left(next);
        }
        version = rest.section(QStringLiteral(".linux"), 0, 0);
    }
    bool ok = false;
    build = version.section(QLatin1Char('-'), 1, 1).toInt(&ok);
    if (!ok) {
        build = 0;
    }
}

bool CHostOutputParser::installedVersion(const QByteArray& output, QString& version, int& build)
{
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (lines.size() < 2) {
        return false;
    }
    version = lines.at(0).trimmed();
    bool ok = false;
    // A release of "120.el7" gives 120; one that does not start with a number gives 0 and still
    // returns true.
    build = lines.at(1).section(QLatin1Char('.'), 0, 0).trimmed().toInt(&ok);
    if (!ok) {
        build = 0;
    }
    return true;
}
