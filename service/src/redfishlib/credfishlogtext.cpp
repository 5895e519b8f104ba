/*
 * Masks credentials in links and reply bodies on a copy, so the caller's text stays unchanged.
 */
#include "credfishlogtext.h"

#include "cglobal.h"

#include <QRegularExpression>

QString CRedfishLogText::link(const QString& link)
{
    QString shown = link;
    CGlobal::maskUriCredentials(shown);
    return shown;
}

QString CRedfishLogText::replyBody(const QByteArray& body)
{
    // The value part steps over escaped quotes, so in "Password":"a\"b" the whole value is
    // replaced, not just a\.
    static const QRegularExpression secretMember(
        QStringLiteral("(\"[^\"\\\\]*(?:password|passphrase|secret|token|credential|privatekey)[^\"\\\\]*\"\\s*:\\s*)"
                       "\"(?:[^\"\\\\]|\\\\.)*\""),
        QRegularExpression::CaseInsensitiveOption);
    QString shown = QString::fromUtf8(body);
    shown.replace(secretMember, QStringLiteral("\\1\"***\""));
    CGlobal::maskUriCredentials(shown);
    return shown;
}
