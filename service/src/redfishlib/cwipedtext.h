#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/crypto.h>

// Overwrites a text that held a secret before it is cleared. Only our own copy can be
// wiped: data() detaches one that is still shared.
class CWipedText
{
public:
    CWipedText() = delete;

    static void wipe(QString& text)
    {
        if (!text.isEmpty()) {
            OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
        }
        text.clear();
    }
    static void wipe(QByteArray& bytes)
    {
        if (!bytes.isEmpty()) {
            OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
        }
        bytes.clear();
    }
};
