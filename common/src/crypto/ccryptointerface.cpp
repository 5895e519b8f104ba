/*
 * Makes, exports, imports and uses a session key and a pass phrase, both kept as text. Random
 * bytes are read from the random source and turned into hex; the pass phrase is the key text when
 * the session key is wrapped for export or unwrapped on import. Wrapping is AES-256 over the key
 * bytes plus zero padding, and the import checks that padding to tell a good unwrap from a bad
 * one. The importing side must set the pass phrase before it imports a wrapped key.
 */
#include "ccryptointerface.h"

#include "cglobal.h"
#include "clogger.h"
#include "crootpath.h"

#include <QFile>

#include <openssl/crypto.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWrapUnit = 32;

bool isHexText(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The hex decoder reads other characters as 0 without an error, so they have to be caught
        // here.
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Reads exactly size bytes; a short source is a failure, not a shorter key.
bool readExactly(int fd, unsigned char* buffer, int size)
{
    int got = 0;
    while (got < size) {
        // A read may be interrupted or deliver fewer bytes than asked; in both cases the loop goes
        // on with the rest. A result of 0 means the source has ended and counts as failure.
        const ssize_t n = ::read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<int>(n);
    }
    return true;
}

} // namespace

CCryptoInterface::CCryptoInterface() = default;

CCryptoInterface::CCryptoInterface(int keyLength) : m_keyLength(keyLength) {}

CCryptoInterface::~CCryptoInterface() = default;

QString CCryptoInterface::randomSourcePath()
{
    return CRootPath::path(QStringLiteral("/dev/urandom"));
}

int CCryptoInterface::wrappedLength() const
{
    // Adds padding even to a whole unit: 16 key bytes become 32, and 32 become 64. This must agree
    // with the total that encryptAes256() computes, since importKey() insists on this size.
    return m_keyLength + (kWrapUnit - m_keyLength % kWrapUnit);
}

int CCryptoInterface::generateKey(int kind)
{
    if (kind != SessionKey && kind != PassPhrase) {
        NUV_ERROR(QStringLiteral("Key generation of an unknown type [%1] is requested").arg(kind));
        NUV_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    const int fd = ::open(QFile::encodeName(randomSourcePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NUV_ERROR(QStringLiteral("Unable to open /dev/urandom to generate the key"));
        NUV_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(m_keyLength > 0 ? m_keyLength : 0));
    // A key length of 0 or less fails here instead of producing an empty key.
    const bool complete = m_keyLength > 0 && readExactly(fd, bytes.data(), m_keyLength);
    ::close(fd);
    if (!complete) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        NUV_ERROR(QStringLiteral("Unable to read /dev/urandom"));
        NUV_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    // hexEncode() rewrites length from bytes to digits, 32 to 64, so the uses after it refer to
    // the hex text.
    qint64 length = m_keyLength;
    CGlobal::CharBuffer hex = CGlobal::hexEncode(bytes.data(), length);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    if (!hex) {
        NUV_ERROR(QStringLiteral("Failed to generate key"));
        return 1;
    }
    (kind == SessionKey ? m_sessionKey : m_passPhrase) = QString::fromLatin1(hex.get(), static_cast<int>(length));
    OPENSSL_cleanse(hex.get(), static_cast<size_t>(length));
    return 0;
}

int CCryptoInterface::exportKey(int kind, QString& out, bool wrap)
{
    if (kind == PassPhrase) {
        // The pass phrase goes out as it is; wrap has no effect on it.
        out = m_passPhrase;
        return 0;
    }
    if (kind != SessionKey) {
        NUV_ERROR(QStringLiteral("Export operation of an unknown type [%1] is requested").arg(kind));
        return 1;
    }
    if (!wrap) {
        out = m_sessionKey;
        return 0;
    }
    // Only a whole key is wrapped, so that the unwrap can insist on its exact shape.
    QString wrapped;
    if (m_sessionKey.size() != 2 * m_keyLength || !isHexText(m_sessionKey) ||
        !CGlobal::encryptToHexText(m_sessionKey, m_passPhrase, wrapped, true)) {
        NUV_ERROR(QStringLiteral("Failed to encrypt the session key"));
        return 1;
    }
    out = wrapped;
    return 0;
}

int CCryptoInterface::importKey(int kind, const QString& text, bool unwrap)
{
    if (kind == PassPhrase) {
        m_passPhrase = text;
        return 0;
    }
    if (kind != SessionKey) {
        NUV_ERROR(QStringLiteral("Import operation of an unknown type [%1] is requested").arg(kind));
        return 1;
    }
    if (!unwrap) {
        m_sessionKey = text;
        return 0;
    }
    // CBC without a check value decrypts anything, so a wrong pass phrase or a damaged
    // file shows only in the zero padding that our own wrap puts after the key.
    const QString wrapped = text.trimmed();
    QString hex;
    // The size counts hex digits: a 32-byte key is wrapped into 64 bytes, so 128 digits are
    // expected. Surrounding white space, such as a line end, is already trimmed off.
    bool ok = wrapped.size() == 2 * wrappedLength() && isHexText(wrapped) &&
              CGlobal::decryptHexText(wrapped, m_passPhrase, hex, true);
    QByteArray plain;
    if (ok) {
        // decryptAes256() shortens its result when the last byte is 1 to 31, so a bad unwrap can
        // fail on the size as well as on the padding. For a 32-byte key, bytes 32 to 63 must all
        // be 0.
        plain = QByteArray::fromHex(hex.toLatin1());
        ok = plain.size() == wrappedLength();
        for (int i = m_keyLength; ok && i < plain.size(); ++i) {
            ok = plain.at(i) == 0;
        }
    }
    if (!ok) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        NUV_ERROR(QStringLiteral("Failed to decrypt the session key"));
        return 1;
    }
    m_sessionKey = QString::fromLatin1(plain.left(m_keyLength).toHex());
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    return 0;
}

int CCryptoInterface::encrypt(const QString& plain, QString& out)
{
    if (m_keyLength == 16) {
        // This helper itself answers 0 for success and refuses an empty key text; the AES-256 one
        // below answers a bool, hence the conversion there.
        return CGlobal::encryptAes128ToHexText(plain, out, m_sessionKey);
    }
    if (m_keyLength == 32) {
        // An empty key text would mean the all-zero key: as good as storing the clear text.
        if (m_sessionKey.isEmpty()) {
            NUV_ERROR(QStringLiteral("No session key to encrypt with"));
            return 1;
        }
        return CGlobal::encryptToHexText(plain, m_sessionKey, out, false) ? 0 : 1;
    }
    NUV_ERROR(QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
    return 1;
}

int CCryptoInterface::decrypt(const QString& cipher, QString& out)
{
    return CGlobal::decryptHexText(cipher, m_sessionKey, out, false) ? 0 : 1;
}
