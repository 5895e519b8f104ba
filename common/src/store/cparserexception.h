#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A condition text that does not parse; the store's only exception. The message names
// the error and shows the text consumed up to it.
class CParserException : public std::exception
{
public:
    explicit CParserException(const QString& message);
    ~CParserException() override;

    QString message() const { return m_message; }
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};
