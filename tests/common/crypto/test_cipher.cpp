/*
 * Checks the hex, AES and Base64 helpers of CGlobal. The AES tests rebuild the expected plain
 * block with aes256Frame or aes128Frame and compare it with what the openssl command line makes of
 * the same bytes, in both directions. As openssl runs without padding of its own, the padding
 * bytes stay visible and are compared too. Many outputs start with a marker value, so a test can
 * tell a result that was set from one that was left alone.
 */
#include "cglobal.h"
#include "cryptotestsupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>

namespace {

// Keys are kept as hex text, the form both CGlobal and the openssl command take: 64 digits for 32
// bytes here.
const QByteArray kKey256 = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const QByteArray kKey128 = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
const QByteArray kZeroKey256(64, '0');

QByteArray fromUtf8(const char* s)
{
    return QByteArray(s);
}

// The AES-256 plain block: the bytes and 1 to 32 zero bytes up to a 32-byte unit.
QByteArray aes256Frame(const QByteArray& plain)
{
    // Five bytes get 27 zeros, while 32 bytes get another 32, so a whole unit still grows.
    return plain + QByteArray(32 - plain.size() % 32, '\0');
}

// The AES-128 plain block: a leading block of the pad count, the bytes, the pad.
QByteArray aes128Frame(const QByteArray& plain)
{
    // 5 bytes give pad 11 and 20 bytes give 12; 16 bytes give 0, so nothing follows the text and
    // the leading block is all zeros. The frames are 32, 48 and 32 bytes long.
    const int pad = plain.size() % 16 != 0 ? 16 - plain.size() % 16 : 0;
    return QByteArray(16, char(pad)) + plain + QByteArray(pad, char(pad));
}

} // namespace

// Both conversions use the length as input and output: it goes in as the size of the source and
// comes back as the size of the result.
TEST(Hex, EncodesLowerCaseAndDecodesEitherCase)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    qint64 length = 3;
    CGlobal::CharBuffer hex = CGlobal::hexEncode(bytes, length);
    ASSERT_TRUE(hex);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(hex.get(), 6), "00ab7f");

    struct Row
    {
        const char* text;
        QByteArray bytes;
    } rows[] = {
        {"00AB7f", QByteArray("\x00\xab\x7f", 3)},
        {"zz1g", QByteArray("\x00\x10", 2)}, // non-digits count as 0
        {"abc", QByteArray("\xab", 1)},      // the unpaired digit is dropped
        {"", QByteArray()},
    };
    for (const auto& row : rows) {
        qint64 n = static_cast<qint64>(std::strlen(row.text));
        CGlobal::ByteBuffer out = CGlobal::hexDecode(row.text, n);
        ASSERT_TRUE(out) << row.text;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.get()), static_cast<int>(n)), row.bytes) << row.text;
    }
    EXPECT_EQ(CGlobal::hexDigitChar(11), 'b');
    EXPECT_EQ(CGlobal::hexDigitValue('F'), 15);
    EXPECT_EQ(CGlobal::hexDigitValue('x'), 0);
}

// Covers the empty text, both sides of the 32-byte edge and characters of two, three and four
// UTF-8 bytes.
TEST(Aes256Text, RoundTripsAndHasTheFormatLength)
{
    cryptotest::LogCapture log;
    const QString key = QString::fromLatin1(kKey256);
    const QString rows[] = {
        QString(),
        QStringLiteral("a"),
        QString(31, QLatin1Char('x')),
        QString(32, QLatin1Char('y')),
        QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93 \xf0\x9f\x94\x91"),
    };
    for (const QString& plain : rows) {
        // The cipher length follows the UTF-8 bytes, not the QString's characters, which are fewer
        // for the last row.
        const int n = plain.toUtf8().size();
        QString cipher;
        ASSERT_TRUE(CGlobal::encryptToHexText(plain, key, cipher, false)) << plain.toStdString();
        // Two hex digits a byte: 31 bytes fill one unit and give 64 digits, 32 bytes need a second
        // unit and give 128.
        EXPECT_EQ(cipher.size(), 2 * (n + 32 - n % 32)) << plain.toStdString();
        EXPECT_EQ(cipher, cipher.toLower());
        QString back = QStringLiteral("untouched");
        ASSERT_TRUE(CGlobal::decryptHexText(cipher, key, back, false)) << plain.toStdString();
        EXPECT_EQ(back, plain);
        // The empty key text is a usable key of 32 zero bytes.
        ASSERT_TRUE(CGlobal::encryptToHexText(plain, QString(), cipher, false));
        ASSERT_TRUE(CGlobal::decryptHexText(cipher, QString(), back, false));
        EXPECT_EQ(back, plain);
    }
    // The plain text must not show up in the log, on the way in or out.
    EXPECT_FALSE(log.contains("p\xc3\xa4ssw"));
}

TEST(Aes256Text, RefusesCipherTextThatIsNotWhole32ByteUnits)
{
    cryptotest::LogCapture log;
    // 48 bytes are three whole AES blocks but one and a half 32-byte units, so the unit rule alone
    // must refuse them.
    const unsigned char cipher[48] = {};
    // Starts with a buffer in it, so the check below shows that a failure empties the pointer and
    // does not just leave it unset.
    CGlobal::ByteBuffer out(new unsigned char[1]);
    qint64 length = 48;
    EXPECT_FALSE(CGlobal::decryptAes256(cipher, kKey256, out, length));
    EXPECT_FALSE(out);
    EXPECT_EQ(length, 0);

    QString text = QStringLiteral("untouched");
    // 96 digits decode to the same 48 bytes. The empty text is refused as well: even an empty
    // plain text encrypts to a full unit, so no valid cipher text is empty.
    EXPECT_FALSE(CGlobal::decryptHexText(QString(96, QLatin1Char('a')), QString::fromLatin1(kKey256), text, false));
    EXPECT_FALSE(CGlobal::decryptHexText(QString(), QString::fromLatin1(kKey256), text, false));
    EXPECT_EQ(text, QStringLiteral("untouched"));
    EXPECT_TRUE(log.contains("Decryption failed."));
}

// Goes both ways for each text: openssl opens our cipher text, and we open the one openssl made.
TEST(Aes256Text, InteroperatesWithTheOpensslCommandLine)
{
    const QByteArray rows[] = {QByteArray(), fromUtf8("hello"), QByteArray(32, 'k'),
                               fromUtf8("gr\xc3\xbc\xc3\x9f dich \xe2\x82\xac")};
    for (const QByteArray& plain : rows) {
        const std::string name = plain.toStdString();
        QString ours;
        ASSERT_TRUE(CGlobal::encryptToHexText(QString::fromUtf8(plain), QString::fromLatin1(kKey256), ours, false));

        QByteArray clear;
        ASSERT_TRUE(cryptotest::opensslEnc(false, "-aes-256-cbc", kKey256, QByteArray::fromHex(ours.toLatin1()), clear))
            << name;
        EXPECT_EQ(clear, aes256Frame(plain)) << name;

        QByteArray theirs;
        ASSERT_TRUE(cryptotest::opensslEnc(true, "-aes-256-cbc", kKey256, aes256Frame(plain), theirs)) << name;
        // Equal bytes can be demanded because key, IV and frame are the same on both sides and
        // nothing random enters the cipher text.
        EXPECT_EQ(QString::fromLatin1(theirs.toHex()), ours) << name;
        QString back;
        ASSERT_TRUE(
            CGlobal::decryptHexText(QString::fromLatin1(theirs.toHex()), QString::fromLatin1(kKey256), back, false));
        EXPECT_EQ(back.toUtf8(), plain) << name;
    }
}

// The frame has a leading block, so the empty text still gives 16 bytes of cipher text, and 20
// bytes give 16 + 20 + 12 = 48.
TEST(Aes128Text, FramesTheTextAndInteroperatesWithTheOpensslCommandLine)
{
    cryptotest::LogCapture log;
    struct Row
    {
        QByteArray plain;
        int cipherLength;
    } rows[] = {
        {QByteArray(16, 's'), 32}, // whole blocks: a leading block of zeros
        {fromUtf8("short"), 32},   // eleven pad bytes before and after
        {fromUtf8("twenty characters!!!"), 48},
        {QByteArray(), 16},
    };
    for (const auto& row : rows) {
        const std::string name = row.plain.toStdString();
        QString ours;
        ASSERT_EQ(CGlobal::encryptAes128ToHexText(QString::fromLatin1(row.plain), ours, QString::fromLatin1(kKey128)),
                  0)
            << name;
        EXPECT_EQ(ours.size(), 2 * row.cipherLength) << name;

        QByteArray clear;
        ASSERT_TRUE(cryptotest::opensslEnc(false, "-aes-128-cbc", kKey128, QByteArray::fromHex(ours.toLatin1()), clear))
            << name;
        EXPECT_EQ(clear, aes128Frame(row.plain)) << name;

        // The other way: openssl's cipher text is ours byte for byte and our own
        // decryption step reads it back.
        QByteArray theirs;
        ASSERT_TRUE(cryptotest::opensslEnc(true, "-aes-128-cbc", kKey128, aes128Frame(row.plain), theirs)) << name;
        EXPECT_EQ(QString::fromLatin1(theirs.toHex()), ours) << name;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const QByteArray keyBytes = QByteArray::fromHex(kKey128);
        ASSERT_TRUE(
            CGlobal::initCipherContextAes128Decrypt(reinterpret_cast<const unsigned char*>(keyBytes.constData()), ctx));
        // Goes in as the size of the cipher text and is read back below as the size of the plain
        // block.
        int length = theirs.size();
        CGlobal::ByteBuffer plain =
            CGlobal::decryptBufferStep(ctx, reinterpret_cast<const unsigned char*>(theirs.constData()), length);
        // Freed before the assertion, which would leave the test early and leak the context.
        EVP_CIPHER_CTX_free(ctx);
        ASSERT_TRUE(plain) << name;
        // The decryption step leaves the frame on: leading block and pad are still part of the
        // result.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.get()), length), aes128Frame(row.plain)) << name;
    }
    EXPECT_TRUE(log.contains("Data encryption success return buffer size is 32"));

    QString out = QStringLiteral("untouched");
    // Unlike the AES-256 text functions, which take an empty key, this one answers 1 and leaves
    // the output alone.
    EXPECT_EQ(CGlobal::encryptAes128ToHexText(QStringLiteral("x"), out, QString()), 1);
    EXPECT_EQ(out, QStringLiteral("untouched"));
}

// A call without a buffer fails but reports the size to allocate, and the second call uses exactly
// that size.
TEST(Base64, EncodesWithPaddingAndAnswersTheSizeNeeded)
{
    struct Row
    {
        const char* data;
        const char* text;
    } rows[] = {{"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"abcd", "YWJjZA=="}};
    for (const auto& row : rows) {
        const size_t n = std::strlen(row.data);
        const auto* data = reinterpret_cast<const unsigned char*>(row.data);
        size_t needed = 0;
        EXPECT_EQ(CGlobal::base64Encode(nullptr, 0, &needed, data, n), -1) << row.data;
        // The size needed includes the closing NUL, the size written does not: "abc" needs 5 and
        // writes 4.
        EXPECT_EQ(needed, std::strlen(row.text) + 1) << row.data;
        unsigned char buffer[16];
        size_t written = 0;
        ASSERT_EQ(CGlobal::base64Encode(buffer, needed, &written, data, n), 0) << row.data;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), row.text);
        EXPECT_EQ(written, std::strlen(row.text));
    }
    // Starts at 99 so that the 0 below must come from the call; empty input succeeds even without
    // a buffer.
    size_t written = 99;
    EXPECT_EQ(CGlobal::base64Encode(nullptr, 0, &written, nullptr, 0), 0);
    EXPECT_EQ(written, 0u);

    char* text = CGlobal::base64EncodeToText(reinterpret_cast<const unsigned char*>("ab"), 2, "Basic ");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Basic YWI=");
    // The text belongs to the caller and is released with free, not delete.
    std::free(text);
    EXPECT_EQ(CGlobal::base64EncodeToText(reinterpret_cast<const unsigned char*>(""), 0, nullptr), nullptr);
}

// Spaces may stand only before a line break or at the end of the text, and a carriage return only
// directly before a line feed. So "YWJj  " decodes, while "YW Jj" and a lone "\r" are refused.
TEST(Base64, DecodesLineBreaksAndRefusesMalformedText)
{
    struct Row
    {
        const char* text;
        bool valid;
        const char* data;
    } rows[] = {
        {"YWJj\r\nYWJj", true, "abcabc"},
        {"YWJj  \nYQ==", true, "abca"},
        {"YWJj \r\nYWI=", true, "abcab"},
        {"YWJj  ", true, "abc"},
        {"", true, ""},
        {" \n\r\n", true, ""},
        {"YW Jj", false, nullptr},
        {"YWJj\r", false, nullptr},
        {"YWJj\rYWJj", false, nullptr},
        {"Y===", false, nullptr},
        {"YQ==YQ", false, nullptr},
        {"YWJ*", false, nullptr},
        {"YW\xc3\xa4", false, nullptr},
    };
    for (const auto& row : rows) {
        const auto* text = reinterpret_cast<const unsigned char*>(row.text);
        const size_t n = std::strlen(row.text);
        // A wrong start value, so the rows with empty data prove that the length is really set to
        // 0.
        size_t length = 12345;
        unsigned char* data = CGlobal::base64DecodeToBuffer(text, n, &length);
        if (!row.valid) {
            EXPECT_EQ(data, nullptr) << row.text;
            unsigned char buffer[16];
            // The buffer has room for any of these rows, so -1 can only mean that the text itself
            // was refused.
            EXPECT_EQ(CGlobal::base64Decode(buffer, sizeof buffer, &length, text, n), -1) << row.text;
            continue;
        }
        // Empty text is valid and still gives a buffer; null is kept for malformed text.
        ASSERT_NE(data, nullptr) << row.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), row.data) << row.text;
        std::free(data);
    }
    // A buffer too small for the text answers the size it needs.
    size_t needed = 0;
    unsigned char small[1];
    EXPECT_EQ(CGlobal::base64Decode(small, 1, &needed, reinterpret_cast<const unsigned char*>("YWJj"), 4), -1);
    // Four characters without padding make 3 bytes; unlike the encoder, no closing NUL is counted.
    EXPECT_EQ(needed, 3u);
}
