/*
 * Keeps a UTF-8 copy of the message so that the pointer from what() outlives the call.
 */
#include "cparserexception.h"

CParserException::CParserException(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}

CParserException::~CParserException() = default;

const char* CParserException::what() const noexcept
{
    return m_utf8.constData();
}
