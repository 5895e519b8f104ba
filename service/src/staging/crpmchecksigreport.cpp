/*
 * Turns rpm's output into one verdict per given package path. The constructor does all the
 * parsing: an unindented line opens a block or ends the current one, and indented lines count as
 * checks of the open block. The two queries only read the result.
 */
#include "crpmchecksigreport.h"

#include <QRegularExpression>
#include <QSet>

CRpmChecksigReport::CRpmChecksigReport(const QString& output, const QStringList& paths)
{
    static const QRegularExpression signature(QStringLiteral("Signature, key ID ([0-9a-fA-F]{8}): OK$"));
    const QSet<QString> given(paths.begin(), paths.end());
    QString current;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        if (!line.at(0).isSpace()) {
            const QString path = line.left(line.size() - 1);
            // An unindented line that is no given path closes the block, so the checks after it
            // count for no package.
            current = line.endsWith(QLatin1Char(':')) && given.contains(path) ? path : QString();
            if (!current.isEmpty()) {
                ++m_verdicts[current].blocks;
            }
            continue;
        }
        if (current.isEmpty()) {
            continue;
        }
        Verdict& verdict = m_verdicts[current];
        const QString check = line.trimmed();
        ++verdict.checks;
        if (!check.endsWith(QLatin1String(": OK"))) {
            verdict.allHeld = false;
        }
        // "Signature, key ID 89ABCDEF: OK" at the end of a check gives the signer "89abcdef".
        const QRegularExpressionMatch match = signature.match(check);
        if (match.hasMatch()) {
            verdict.signers << match.captured(1).toLower();
        }
    }
}

bool CRpmChecksigReport::passed(const QString& path) const
{
    const auto v = m_verdicts.constFind(path);
    // allHeld starts as true, so a block without any check would pass if checks were not tested.
    return v != m_verdicts.constEnd() && v->blocks == 1 && v->checks > 0 && v->allHeld;
}

QStringList CRpmChecksigReport::signerKeyIds(const QString& path) const
{
    if (!passed(path)) {
        return QStringList();
    }
    QStringList ids = m_verdicts.value(path).signers;
    // One key may have signed several parts of a package.
    ids.removeDuplicates();
    return ids;
}
