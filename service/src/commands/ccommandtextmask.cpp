#include "ccommandtextmask.h"

#include "cglobal.h"
#include "nuvconstants.h"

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
    for (int i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens.at(i);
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
            if (i + 1 < tokens.size()) {
                out << hidden;
                ++i;
                inValue = true;
            }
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
