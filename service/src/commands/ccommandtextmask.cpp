#include "ccommandtextmask.h"

#include "cglobal.h"
#include "nuvconstants.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

bool isSecretName(const QString& name)
{
    return name.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("-p"), Qt::CaseInsensitive);
}

bool startsParameter(const QString& token)
{
    return token.contains(QLatin1Char('=')) || token.startsWith(QLatin1Char('-')) || token.startsWith(QLatin1Char('/'));
}

} // namespace

QStringList CCommandTextMask::maskTokens(const QStringList& tokens)
{
    const QString hidden = QLatin1String(NuvConstants::CredentialMask);
    QStringList out;
    // Set while the tokens belong to a masked value.
    bool inValue = false;
    // Set when the token before was a secret name without "=": this one is its value
    // whatever it looks like. A masked value shaped as such a flag ("-u Ab-pq1 -p
    // -Secret": the flag "-p" taken for the value of "Ab-pq1") passes this on, so the
    // password after it is masked too.
    bool valueOfName = false;
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
        if (valueOfName) {
            out << hidden;
            valueOfName = (token.startsWith(QLatin1Char('-')) || token.startsWith(QLatin1Char('/'))) &&
                          !token.contains(QLatin1Char('=')) && isSecretName(token);
            inValue = true;
            continue;
        }
        if (inValue && !startsParameter(token)) {
            out << hidden;
            continue;
        }
        inValue = false;
        const int equals = token.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? token : token.left(equals);
        if (!isSecretName(name)) {
            out << token;
        } else if (equals >= 0) {
            out << name + QLatin1Char('=') + hidden;
            inValue = true;
        } else {
            out << token;
            valueOfName = true;
        }
    }
    return out;
}

QString CCommandTextMask::mask(const QString& text)
{
    QString masked = maskTokens(text.split(QLatin1Char(' '))).join(QLatin1Char(' '));
    CGlobal::maskUriCredentials(masked);
    return masked;
}

void CCommandTextMask::hideSecretArguments(int argc, char** argv)
{
    // Masked as the joined command text is, so that a value in the next argument is found too.
    QStringList tokens;
    QList<int> owners;
    for (int i = 1; i < argc; ++i) {
        for (const QString& token : QString::fromLocal8Bit(argv[i]).split(QLatin1Char(' '))) {
            tokens << token;
            owners << i;
        }
    }
    const QStringList masked = maskTokens(tokens);
    for (int i = 1; i < argc; ++i) {
        QStringList mine;
        for (int j = 0; j < owners.size(); ++j) {
            if (owners.at(j) == i) {
                mine << masked.at(j);
            }
        }
        const QString original = QString::fromLocal8Bit(argv[i]);
        QString shown = mine.join(QLatin1Char(' '));
        CGlobal::maskUriCredentials(shown);
        int same = 0;
        while (same < original.size() && same < shown.size() && original.at(same) == shown.at(same)) {
            ++same;
        }
        if (same == original.size() && same == shown.size()) {
            continue;
        }
        const size_t length = std::strlen(argv[i]);
        const size_t kept = std::min<size_t>(static_cast<size_t>(original.left(same).toLocal8Bit().size()), length);
        std::memset(argv[i] + kept, 0, length - kept);
    }
}
