// What "rpm --checksig -v" printed decides which staged packages pass: whatever the text,
// a package passes only when its block ("<path>:" at the start of a line) appears exactly
// once and every check line of it ends in ": OK", and the signer ids handed out are short
// key ids of signatures that held. Packages the verifier did not name never pass.
#include "crpmchecksigreport.h"
#include "fuzzcheck.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

using fuzzcheck::check;

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control) {
            return true;
        }
    }
    return false;
}

bool isShortKeyId(const QString& id)
{
    if (id.size() != 8) {
        return false;
    }
    for (const QChar c : id) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

// The block of the path as rpm prints it: the header line once, then check lines (each
// starting with white space) up to the next line that does not; blank lines do not end it.
bool blockHolds(const QStringList& lines, const QString& path)
{
    const QString header = path + QLatin1Char(':');
    int at = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines.at(i) == header) {
            if (at >= 0) {
                return false;
            }
            at = i;
        }
    }
    if (at < 0) {
        return false;
    }
    int checks = 0;
    for (int i = at + 1; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty()) {
            continue;
        }
        if (!line.at(0).isSpace()) {
            break;
        }
        if (!line.trimmed().endsWith(QLatin1String(": OK"))) {
            return false;
        }
        ++checks;
    }
    return checks > 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList lines = output.split(QLatin1Char('\n'));
    // The verifier names the packages it checks by their paths in the staging directory,
    // never empty; names with control characters never reach the check. Every other header line is left out, so that
    // blocks of packages not asked about appear as well.
    QStringList given;
    QStringList others{QStringLiteral("/staging/unnamed.rpm")};
    bool take = true;
    for (const QString& line : lines) {
        if (line.isEmpty() || line.at(0).isSpace() || !line.endsWith(QLatin1Char(':'))) {
            continue;
        }
        const QString path = line.left(line.size() - 1);
        if (path.isEmpty() || hasControlCharacter(path)) {
            continue;
        }
        (take ? given : others) << path;
        take = !take;
    }
    given << QStringLiteral("/staging/a.rpm");

    const CRpmChecksigReport report(output, given);
    const QSet<QString> asked(given.begin(), given.end());
    for (const QString& path : given) {
        const bool passed = report.passed(path);
        check(passed == blockHolds(lines, path));
        const QStringList ids = report.signerKeyIds(path);
        check(passed || ids.isEmpty());
        check(QSet<QString>(ids.begin(), ids.end()).size() == ids.size());
        for (const QString& id : ids) {
            check(isShortKeyId(id));
            check(output.contains(QStringLiteral(", key ID ") + id + QStringLiteral(": OK"), Qt::CaseInsensitive));
        }
    }
    for (const QString& path : others) {
        if (!asked.contains(path)) {
            check(!report.passed(path) && report.signerKeyIds(path).isEmpty());
        }
    }
    return 0;
}
