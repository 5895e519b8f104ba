/*
 * Checks how CCryptoInterface generates, exports, imports and uses its two keys, the pass phrase
 * and the session key. Tests that generate keys first write known bytes to the random source below
 * the test root, so the resulting keys can be predicted or at least told apart. A session key
 * exported with wrapping is encrypted under the pass phrase, and only an object holding the same
 * pass phrase can import it. Failed calls must leave keys and outputs as they were, which the
 * tests check with old values put there beforehand.
 */
#include "ccryptointerface.h"
#include "cglobal.h"
#include "cryptotestsupport.h"

#include <gtest/gtest.h>

namespace {

// Repeatable bytes that differ by seed: seed 1 starts with 102, 139, 176. The step of 37 is odd,
// so no value repeats within 256 bytes.
QByteArray patternBytes(int n, int seed)
{
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        bytes.append(char((i * 37 + seed * 101 + 1) & 0xFF));
    }
    return bytes;
}

// Uses EXPECT, so a failed export is reported but the test goes on, here with an empty text.
QString keyOf(CCryptoInterface& crypto, int kind)
{
    QString out;
    EXPECT_EQ(crypto.exportKey(kind, out, false), 0);
    return out;
}

// An object holding a pass phrase and a session key read from the seeded source.
void generateBoth(CCryptoInterface& crypto, int seed)
{
    // The source is rewritten before each call, because the same bytes would give two equal keys
    // and a mix-up of the two would go unnoticed.
    cryptotest::seedRandomSource(patternBytes(crypto.keyLength(), seed));
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::PassPhrase), 0);
    cryptotest::seedRandomSource(patternBytes(crypto.keyLength(), seed + 1));
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
}

} // namespace

// Runs for both key lengths; each byte becomes two lower-case hex digits, so a 16-byte key has 32.
TEST(CryptoInterface, GeneratesKeysAsHexOfTheRandomSource)
{
    for (int length : {16, 32}) {
        CCryptoInterface crypto(length);
        const QByteArray first = patternBytes(64, 1); // longer than needed: only the key length is read
        cryptotest::seedRandomSource(first);
        ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
        const QString key = keyOf(crypto, CCryptoInterface::SessionKey);
        EXPECT_EQ(key, QString::fromLatin1(first.left(length).toHex())) << length;
        EXPECT_EQ(key.size(), 2 * length);

        // The first key must not survive a second generation with other source bytes.
        cryptotest::seedRandomSource(patternBytes(64, 2));
        ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
        EXPECT_NE(keyOf(crypto, CCryptoInterface::SessionKey), key) << length;
        // The two keys are stored apart: generating a session key leaves the pass phrase empty.
        EXPECT_TRUE(keyOf(crypto, CCryptoInterface::PassPhrase).isEmpty());
    }
}

TEST(CryptoInterface, GenerationFailuresChangeNothing)
{
    struct Row
    {
        const char* name;
        int kind;
        // The default key has 32 bytes, so 31 is one short: a partial read must fail and not give
        // a shorter key.
        int sourceBytes; // -1: no source at all
        const char* message;
    } rows[] = {
        {"missing source", CCryptoInterface::SessionKey, -1, "Unable to open /dev/urandom to generate the key"},
        {"empty source", CCryptoInterface::PassPhrase, 0, "Unable to read /dev/urandom"},
        {"short source", CCryptoInterface::SessionKey, 31, "Unable to read /dev/urandom"},
        {"unknown kind", 2, 64, "Key generation of an unknown type [2] is requested"},
    };
    for (const auto& row : rows) {
        cryptotest::LogCapture log;
        CCryptoInterface crypto;
        // An import without unwrapping takes the text as it stands; these values are not even hex.
        ASSERT_EQ(crypto.importKey(CCryptoInterface::SessionKey, QStringLiteral("old-session"), false), 0);
        ASSERT_EQ(crypto.importKey(CCryptoInterface::PassPhrase, QStringLiteral("old-pass"), false), 0);
        if (row.sourceBytes < 0) {
            // Removed explicitly, as an earlier test may have left its source file behind.
            std::remove(nuvtest::path("/dev/urandom").c_str());
        } else {
            cryptotest::seedRandomSource(patternBytes(row.sourceBytes, 3));
        }
        EXPECT_EQ(crypto.generateKey(row.kind), 1) << row.name;
        EXPECT_EQ(keyOf(crypto, CCryptoInterface::SessionKey), QStringLiteral("old-session")) << row.name;
        EXPECT_EQ(keyOf(crypto, CCryptoInterface::PassPhrase), QStringLiteral("old-pass")) << row.name;
        EXPECT_TRUE(log.contains(row.message)) << row.name;
        EXPECT_TRUE(log.contains("Failed to generate key")) << row.name;
    }
}

TEST(CryptoInterface, WrappedSessionKeyMovesToAnotherObjectWithoutReachingTheLog)
{
    // Opened first, so that the log covers every call the final check is about.
    cryptotest::LogCapture log;
    CCryptoInterface store;
    generateBoth(store, 10);
    QString passPhrase;
    ASSERT_EQ(store.exportKey(CCryptoInterface::PassPhrase, passPhrase, true), 0); // wrap ignored
    EXPECT_EQ(passPhrase, keyOf(store, CCryptoInterface::PassPhrase));
    QString wrapped;
    ASSERT_EQ(store.exportKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    // 64 bytes as hex: the 32-byte key fills a whole unit, so a second unit of 32 zero bytes
    // follows.
    EXPECT_EQ(wrapped.size(), 128);
    const QString password = QString::fromUtf8("S3cr\xc3\xa9t-P@ss");
    QString cipher;
    ASSERT_EQ(store.encrypt(password, cipher), 0);

    CCryptoInterface load;
    ASSERT_EQ(load.importKey(CCryptoInterface::PassPhrase, passPhrase, false), 0);
    // The pass phrase has to be in place before this import, which needs it to unwrap. The line
    // break at the end of the text must not get in the way.
    ASSERT_EQ(load.importKey(CCryptoInterface::SessionKey, wrapped + QLatin1Char('\n'), true), 0);
    EXPECT_EQ(keyOf(load, CCryptoInterface::SessionKey), keyOf(store, CCryptoInterface::SessionKey));
    QString clear;
    ASSERT_EQ(load.decrypt(cipher, clear), 0);
    EXPECT_EQ(clear, password);

    // The wrap is the AES-256 text format: openssl finds the key and zero padding.
    QByteArray unwrapped;
    ASSERT_TRUE(cryptotest::opensslEnc(false, "-aes-256-cbc", passPhrase.toLatin1(),
                                       QByteArray::fromHex(wrapped.toLatin1()), unwrapped));
    EXPECT_EQ(unwrapped,
              QByteArray::fromHex(keyOf(store, CCryptoInterface::SessionKey).toLatin1()) + QByteArray(32, '\0'));

    // Keys, wrapped text, cipher text and password alike must stay out of the log.
    for (const QString& secret : {passPhrase, keyOf(store, CCryptoInterface::SessionKey), wrapped, cipher, password}) {
        EXPECT_FALSE(log.contains(secret.toStdString())) << "secret in the log";
    }
}

// The zero bytes after the key are what reveals a wrong pass phrase or damaged text, as CBC
// decryption itself gives some bytes for any whole number of blocks.
TEST(CryptoInterface, UnwrapRefusesWrongPassPhraseAndDamagedText)
{
    CCryptoInterface store;
    generateBoth(store, 20);
    const QString passPhrase = keyOf(store, CCryptoInterface::PassPhrase);
    QString wrapped;
    ASSERT_EQ(store.exportKey(CCryptoInterface::SessionKey, wrapped, true), 0);

    QString flipped = wrapped;
    // Digit 100 belongs to byte 50, in the last AES block. Changing it garbles that block when
    // decrypted, and the block should hold only zeros.
    flipped[100] = flipped[100] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QString nonHex = wrapped;
    // Digit 70 belongs to byte 35, in the half of the cipher text that holds the padding.
    nonHex[70] = QLatin1Char('g');
    // The right pass phrase over bytes whose padding is not zero.
    QString badPadding;
    // The row below uses just the first 128 digits. CBC text can be cut at a block edge, so these
    // 64 bytes have the right length and still decrypt without zero padding.
    ASSERT_TRUE(
        CGlobal::encryptToHexText(QString::fromLatin1(QByteArray(64, 'a').toHex()), passPhrase, badPadding, true));
    QString otherPass = passPhrase;
    // Replaced by another hex digit, so the pass phrase stays well formed and differs in its value
    // alone.
    otherPass[0] = otherPass[0] == QLatin1Char('f') ? QLatin1Char('e') : QLatin1Char('f');

    // The length rows each break a different rule: 96 digits are 48 bytes and no whole unit, 127
    // digits are an odd count, and the extra block makes 96 bytes, whole units but too many.
    struct Row
    {
        const char* name;
        QString pass;
        QString text;
    } rows[] = {
        {"wrong pass phrase", otherPass, wrapped},
        {"empty pass phrase", QString(), wrapped},
        {"48 bytes", passPhrase, wrapped.left(96)},
        {"truncated", passPhrase, wrapped.left(127)},
        {"extra block", passPhrase, wrapped + wrapped.left(64)},
        {"flipped digit", passPhrase, flipped},
        {"non-hex character", passPhrase, nonHex},
        {"non-zero padding", passPhrase, badPadding.left(128)},
        {"empty", passPhrase, QString()},
    };
    for (const auto& row : rows) {
        cryptotest::LogCapture log;
        CCryptoInterface load;
        ASSERT_EQ(load.importKey(CCryptoInterface::SessionKey, QStringLiteral("previous"), false), 0);
        ASSERT_EQ(load.importKey(CCryptoInterface::PassPhrase, row.pass, false), 0);
        EXPECT_EQ(load.importKey(CCryptoInterface::SessionKey, row.text, true), 1) << row.name;
        // A refused import must keep the session key that was there before.
        EXPECT_EQ(keyOf(load, CCryptoInterface::SessionKey), QStringLiteral("previous")) << row.name;
        EXPECT_TRUE(log.contains("Failed to decrypt the session key")) << row.name;
    }
}

// 20 characters with a 32-byte key are padded to 32 bytes, 64 digits; with a 16-byte key they
// become 16 + 20 + 12 = 48 bytes, 96 digits.
TEST(CryptoInterface, EncryptsInTheFormatOfItsKeyLength)
{
    const QString text = QString(20, QLatin1Char('t'));
    struct Row
    {
        int length;
        int hexLength;
    } rows[] = {{32, 64}, {16, 96}};
    for (const auto& row : rows) {
        CCryptoInterface crypto(row.length);
        generateBoth(crypto, 30);
        QString out;
        ASSERT_EQ(crypto.encrypt(text, out), 0) << row.length;
        EXPECT_EQ(out.size(), row.hexLength) << row.length;
    }

    cryptotest::LogCapture log;
    // An object with an unsupported key length can be built; it is encrypt that refuses.
    CCryptoInterface odd(24);
    QString out = QStringLiteral("untouched");
    EXPECT_EQ(odd.encrypt(text, out), 1);
    EXPECT_TRUE(log.contains("Key Size [24] is not supported"));
    // Without a session key there is nothing to encrypt with (not the all-zero key),
    // and nothing to wrap.
    CCryptoInterface empty;
    EXPECT_EQ(empty.encrypt(text, out), 1);
    EXPECT_EQ(empty.exportKey(CCryptoInterface::SessionKey, out, true), 1);
    // Checked after three failed calls, so it shows that none of them wrote to the output.
    EXPECT_EQ(out, QStringLiteral("untouched"));
    EXPECT_TRUE(log.contains("Failed to encrypt the session key"));
    EXPECT_EQ(empty.exportKey(5, out, false), 1);
    EXPECT_EQ(empty.importKey(5, out, false), 1);
    EXPECT_TRUE(log.contains("Export operation of an unknown type [5] is requested"));
    EXPECT_TRUE(log.contains("Import operation of an unknown type [5] is requested"));
}

TEST(CryptoInterface, UpdateManagerInputFileBindsToItsPeer)
{
    // 16-byte keys and no pass phrase: the wrap uses the all-zero 32-byte key.
    CCryptoInterface crypto(16);
    cryptotest::seedRandomSource(patternBytes(16, 40));
    ASSERT_EQ(crypto.generateKey(CCryptoInterface::SessionKey), 0);
    const QString sessionKey = keyOf(crypto, CCryptoInterface::SessionKey);
    QString wrapped;
    ASSERT_EQ(crypto.exportKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    // The 16-byte key leaves half a unit, which 16 zero bytes fill: 32 bytes, 64 digits.
    EXPECT_EQ(wrapped.size(), 64);

    QByteArray unwrapped;
    ASSERT_TRUE(cryptotest::opensslEnc(false, "-aes-256-cbc", QByteArray(64, '0'),
                                       QByteArray::fromHex(wrapped.toLatin1()), unwrapped));
    EXPECT_EQ(unwrapped, QByteArray::fromHex(sessionKey.toLatin1()) + QByteArray(16, '\0'));

    const QByteArray input = "<input><path>/opt/nuv/tmp/staging</path></input>"; // 48 bytes
    QString cipher;
    ASSERT_EQ(crypto.encrypt(QString::fromLatin1(input), cipher), 0);
    QByteArray clear;
    ASSERT_TRUE(cryptotest::opensslEnc(false, "-aes-128-cbc", sessionKey.toLatin1(),
                                       QByteArray::fromHex(cipher.toLatin1()), clear));
    // 48 bytes are three whole blocks, so the pad count is 0: a leading block of zeros and nothing
    // after the text.
    EXPECT_EQ(clear, QByteArray(16, '\0') + input);

    CCryptoInterface peer(16);
    // The peer has no pass phrase either, so both sides wrap and unwrap with the same key.
    ASSERT_EQ(peer.importKey(CCryptoInterface::SessionKey, wrapped, true), 0);
    EXPECT_EQ(keyOf(peer, CCryptoInterface::SessionKey), sessionKey);
}
