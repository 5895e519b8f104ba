#pragma once

#include <QByteArray>
#include <QString>

// Files that hold key material (the wrapped session key, the credential record):
// replaced atomically (a file that already holds the bytes is left as it is), readable
// and writable by the owner only, in a directory that only the owner can enter. Failures
// are logged with the path, never the content.
class CSecretFile
{
public:
    CSecretFile() = delete;

    // A missing directory is created; an existing one is narrowed to 0700.
    static bool write(const QString& path, const QByteArray& data);
    // Whole content; refuses files above maxSize bytes.
    static bool read(const QString& path, QByteArray& data, qint64 maxSize = 1024 * 1024);
};
