#include "cglobal.h"
#include "clogger.h"
#include "nuvconstants.h"

#include <QRegExp>

#include <algorithm>

void CGlobal::maskUriCredentials(QString& text)
{
    // Scheme case does not matter to a URI, so it must not matter to the mask either.
    QRegExp scheme(QStringLiteral("https?://"), Qt::CaseInsensitive);
    const QString mask = QLatin1String(NuvConstants::CredentialMask);
    bool changed = false;
    int from = 0;
    while (from < text.size()) {
        const int found = scheme.indexIn(text, from);
        if (found < 0) {
            break;
        }
        const int authorityStart = found + scheme.matchedLength();
        int authorityEnd = authorityStart;
        while (authorityEnd < text.size() && !text.at(authorityEnd).isSpace()) {
            ++authorityEnd;
        }
        // A password may hold "@", "/", "?" or "#": the user-info runs to the last "@" of
        // the URI, whatever lies between, so no part of one stays in clear.
        const int at = authorityEnd > authorityStart ? text.lastIndexOf(QLatin1Char('@'), authorityEnd - 1) : -1;
        if (at >= authorityStart) {
            text.replace(authorityStart, at + 1 - authorityStart, mask);
            authorityEnd -= at + 1 - authorityStart - mask.size();
            changed = true;
        }
        from = authorityEnd;
    }
    if (changed) {
        NUV_INFO(QStringLiteral("the masked uri is : %1").arg(printableText(text)));
    }
}

bool CGlobal::isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control;
}

bool CGlobal::holdsControlCharacters(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isControlCharacter);
}

QString CGlobal::printableText(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        shown += isControlCharacter(c) ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')) : QString(c);
    }
    return shown;
}
