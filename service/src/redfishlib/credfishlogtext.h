#pragma once

#include <QByteArray>
#include <QString>

// What of a controller exchange may reach the log: links without the user-info of an
// http(s) URI, and reply bodies with those URIs masked and the values of secret-named
// members ("Password", "Token", "Secret", ...) replaced by "***". Request bodies are
// never logged at all.
class CRedfishLogText
{
public:
    CRedfishLogText() = delete;

    static QString link(const QString& link);
    static QString replyBody(const QByteArray& body);
};
