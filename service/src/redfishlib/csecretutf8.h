#pragma once

#include "cwipedtext.h"

#include <QByteArray>
#include <QString>

// A UTF-8 copy of a secret for one library call, wiped when it goes.
class CSecretUtf8
{
public:
    explicit CSecretUtf8(const QString& text) : m_bytes(text.toUtf8()) {}
    ~CSecretUtf8() { CWipedText::wipe(m_bytes); }
    CSecretUtf8(const CSecretUtf8&) = delete;
    CSecretUtf8& operator=(const CSecretUtf8&) = delete;

    const char* get() const { return m_bytes.constData(); }
    bool isEmpty() const { return m_bytes.isEmpty(); }

private:
    QByteArray m_bytes;
};
