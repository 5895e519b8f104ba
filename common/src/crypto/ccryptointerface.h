#pragma once

#include <QString>

// The program's two secrets of the moment, a pass phrase and a session key, both
// random and held as lower-case hex text. Keys come from the random source, leave and
// return as text (the session key optionally wrapped under the pass phrase), and
// encrypt and decrypt with the session key in the formats of the cipher helpers.
// Owns both texts; used by one thread at a time; nothing here is persistent.
class CCryptoInterface
{
public:
    enum KeyKind : int {
        SessionKey = 0,
        PassPhrase = 1,
    };
    static constexpr int kDefaultKeyLength = 32;

    CCryptoInterface();
    // The number of random bytes in each key: 16 or 32.
    explicit CCryptoInterface(int keyLength);
    ~CCryptoInterface();
    CCryptoInterface(const CCryptoInterface&) = delete;
    CCryptoInterface& operator=(const CCryptoInterface&) = delete;

    // Every operation answers 0 on success and 1 on failure; a failure leaves the
    // texts it would have replaced as they were.
    int generateKey(int kind);
    int exportKey(int kind, QString& out, bool wrap);
    int importKey(int kind, const QString& text, bool unwrap);
    int encrypt(const QString& plain, QString& out);
    int decrypt(const QString& cipher, QString& out);

    int keyLength() const { return m_keyLength; }

    // The random source key material is read from (below NUV_ROOT when it is set).
    static QString randomSourcePath();

private:
    // Bytes of a wrapped session key: the key and its zero padding to 32-byte units.
    int wrappedLength() const;

    QString m_passPhrase;
    int m_keyLength = kDefaultKeyLength;
    QString m_sessionKey;
};
