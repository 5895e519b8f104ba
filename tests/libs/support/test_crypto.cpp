/*
 * Checks the crypto wrappers against independent results: most expected values come from running
 * the openssl command on the same input, others from fixed answers or from a formula worked out by
 * hand. The fixture initialises the library and sets up a test PKI for each test, and files
 * written through it carry data to the command. The classes keep state, so many checks concern
 * order: a certificate before its private key, a curve before a key pair, a peer key before the
 * shared secret. Buffer lengths are passed by address, as capacity on entry and as the length
 * written on return.
 */
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zqsrv;
using namespace zqsrv::crypto;
using supporttest::dgstHex;
using supporttest::fromHex;
using supporttest::runOk;
using supporttest::toHex;

namespace {

// Gives a view of the string without copying. With a temporary, as in bytes(fromHex(...)), the
// pointer is good only until the end of that statement, so the called function has to take what it
// needs before it returns.
const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string hexOf(const uint8_t* data, size_t n)
{
    return toHex(data, n);
}

// Common ground for the crypto tests: an initialised library, a directory for exchange files and a
// PKI helper that works in it. GoogleTest builds a new fixture object for each test, so no keys
// are shared between them.
class SupportCrypto : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
        // uninitialised library.
        ASSERT_EQ(Initialize(), 0);
        m_dir = nuvtest::root() + "/pki";
        m_pki.reset(new supporttest::Pki(m_dir));
    }

    // Hands data to the openssl command, which reads its input from files. Reusing a name replaces
    // the earlier content, as the signing test does with digest.bin in its second round.
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = m_dir + "/" + name;
        nuvtest::writeFile(path, content);
        return path;
    }

    std::string m_dir;
    std::unique_ptr<supporttest::Pki> m_pki;
};

} // namespace

TEST_F(SupportCrypto, DigestsAndHmacMatchTheOpensslCommand)
{
    const std::string message = "The controller support library digests this line.\n";
    const std::string input = file("message.txt", message);
    const std::string key = "0123456789abcdef0123456789abcdef01234567";
    struct Row
    {
        uint32_t id;
        const char* name;
        size_t size;
    } rows[] = {
        {ALG_SHA1, "sha1", 20}, {ALG_SHA256, "sha256", 32}, {ALG_SHA384, "sha384", 48}, {ALG_SHA512, "sha512", 64}};
    for (const Row& r : rows) {
        // 64 bytes hold the largest digest in the table. The shorter ones fill only the front, so
        // the comparison takes r.size bytes.
        uint8_t out[64];
        ASSERT_EQ(ComputeMsgDigest(r.id, message.data(), message.size(), out, sizeof(out)), 0) << r.name;
        EXPECT_EQ(hexOf(out, r.size), dgstHex(runOk({"openssl", "dgst", std::string("-") + r.name, input}))) << r.name;

        const std::string keyBytes = fromHex(key);
        // A key passed to the constructor turns the digest into an HMAC, which shows as ALG_KEYED
        // in the reported algorithm. The command gets the same key as hex digits.
        MsgDigest hmac(r.id, keyBytes.data(), keyBytes.size());
        EXPECT_EQ(hmac.GetAlgorithm(), r.id | ALG_KEYED);
        EXPECT_EQ(hmac.GetSize(), r.size);
        // The message goes in as 10 bytes and then the rest; the result must equal the command's,
        // which reads it in one piece.
        ASSERT_EQ(hmac.Update(message.data(), 10), 0);
        ASSERT_EQ(hmac.Update(message.data() + 10, message.size() - 10), 0);
        ASSERT_EQ(hmac.Finish(out, sizeof(out)), 0);
        EXPECT_EQ(hexOf(out, r.size), dgstHex(runOk({"openssl", "dgst", std::string("-") + r.name, "-mac", "HMAC",
                                                     "-macopt", "hexkey:" + key, input})))
            << "HMAC " << r.name;
    }
}

TEST_F(SupportCrypto, DigestRefusals)
{
    uint8_t out[64];
    MsgDigest sha384(ALG_SHA384);
    // SHA-384 needs 48 bytes, so 47 is one too few and must be refused, not cut short.
    EXPECT_EQ(sha384.Finish(out, 47), ZQSRV_RC_BufferTooSmall);
    // The constructor has no way to report that MD5 is unavailable, so the error has to show up in
    // each later call.
    MsgDigest md5(ALG_MD5);
    EXPECT_NE(md5.Update("x", 1), 0);
    EXPECT_NE(md5.Finish(out, sizeof(out)), 0);
    EXPECT_EQ(GetMsgDigestType(ALG_MD5), nullptr);
    EXPECT_NE(GetMsgDigestType(ALG_HMAC_SHA512), nullptr);
}

// Encrypts with the wrapper and with the openssl command and compares the bytes, then decrypts the
// command's output.
TEST_F(SupportCrypto, AesCbcMatchesTheOpensslCommand)
{
    const std::string keyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
    const std::string ivHex = "000102030405060708090a0b0c0d0e0f";
    const std::string plain = "A message that is not a multiple of the block size.";
    const std::string input = file("plain.bin", plain);
    const std::string cipherFile = m_dir + "/cipher.bin";
    runOk({"openssl", "enc", "-aes-256-cbc", "-K", keyHex, "-iv", ivHex, "-in", input, "-out", cipherFile});
    const std::string expected = nuvtest::readFile(cipherFile);

    SymmetricKey key(0x1000003); // 32 bytes, not GCM
    ASSERT_EQ(key.GetLength(), 32u);
    ASSERT_EQ(key.Import(bytes(fromHex(keyHex))), 0);
    SymmetricCipher cipher(&key);
    const std::string iv = fromHex(ivHex);
    // The 51 byte text is padded to the next multiple of 16, which is 64. One extra block of room,
    // 67 bytes here, is enough for any padding.
    std::vector<uint8_t> out(plain.size() + 16);
    size_t n = out.size();
    ASSERT_EQ(cipher.Encrypt(bytes(plain), plain.size(), out.data(), &n, bytes(iv), iv.size()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expected);

    std::vector<uint8_t> back(expected.size());
    size_t m = back.size();
    ASSERT_EQ(cipher.Decrypt(bytes(expected), expected.size(), back.data(), &m, bytes(iv), iv.size()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), m), plain);

    // Room for the 51 plain bytes alone does not cover the padded 64, so the call has to refuse.
    size_t tooSmall = plain.size();
    EXPECT_EQ(cipher.Encrypt(bytes(plain), plain.size(), out.data(), &tooSmall, bytes(iv), iv.size()),
              ZQSRV_RC_BufferTooSmall);
    uint8_t tag[16];
    // The mode belongs to the key: a CBC key is refused by the GCM calls, and the GCM test below
    // checks the reverse.
    EXPECT_EQ(cipher.EncryptGcm(bytes(plain), plain.size(), out.data(), &n, bytes(iv), 12, tag, 16),
              ZQSRV_RC_NotSupported);
}

TEST_F(SupportCrypto, AesGcmKnownAnswersAndTagCheck)
{
    struct Row
    {
        const char* key;
        const char* iv;
        const char* plain;
        const char* cipher;
        const char* tag;
    } rows[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa"
         "0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393"
         "ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const Row& r : rows) {
        SymmetricKey key(ALG_AES256_GCM);
        ASSERT_EQ(key.Import(bytes(fromHex(r.key))), 0);
        SymmetricCipher cipher(&key);
        const std::string iv = fromHex(r.iv);
        const std::string plain = fromHex(r.plain);
        // GCM adds no padding, so the output needs just the length of the plain text; the tag is
        // returned separately.
        std::vector<uint8_t> out(plain.size());
        size_t n = out.size();
        uint8_t tag[16];
        ASSERT_EQ(cipher.EncryptGcm(bytes(plain), plain.size(), out.data(), &n, bytes(iv), iv.size(), tag, 16), 0);
        EXPECT_EQ(hexOf(out.data(), n), r.cipher);
        EXPECT_EQ(hexOf(tag, 16), r.tag);

        const std::string sealed = fromHex(r.cipher);
        std::vector<uint8_t> back(sealed.size());
        size_t m = back.size();
        ASSERT_EQ(cipher.DecryptGcm(bytes(sealed), sealed.size(), back.data(), &m, bytes(iv), iv.size(), tag, 16), 0);
        EXPECT_EQ(hexOf(back.data(), m), r.plain);
        // One flipped bit in the tag must make decryption fail although key, nonce and cipher text
        // are right. The length is set again because the previous call used it for its result.
        tag[3] ^= 0x01;
        m = back.size();
        EXPECT_EQ(cipher.DecryptGcm(bytes(sealed), sealed.size(), back.data(), &m, bytes(iv), iv.size(), tag, 16),
                  ZQSRV_RC_IncorrectGcmTag);
        EXPECT_EQ(cipher.Encrypt(bytes(plain), plain.size(), out.data(), &n, bytes(iv), iv.size()),
                  ZQSRV_RC_NotSupported);
    }

    // Asks for 40 bytes in the position where the 0x1000003 of the CBC test holds 32, as 32 << 19
    // is 0x1000000. The constructor cannot return an error, so a refused size shows as length 0.
    SymmetricKey tooLong(40u << 19);
    EXPECT_EQ(tooLong.GetLength(), 0u);
    // A cipher without a key must report the wrong state before it looks at the null buffers.
    SymmetricCipher noKey;
    size_t n = 0;
    EXPECT_EQ(noKey.Encrypt(nullptr, 0, nullptr, &n, nullptr, 0), ZQSRV_RC_InvalidOperation);
}

// Checks one derived key twice, against the kdf command and against a single HMAC put together by
// hand, so that the order of the fields is confirmed independently of the command's option names.
TEST_F(SupportCrypto, KbkdfMatchesTheOpensslCommandAndTheFormula)
{
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string label = "Integrated Tools";
    const std::string context = "51e7a7c2-0000-4000-8000-000000000000";
    uint8_t seed[48];
    // Any 48 bytes would serve as the feedback start value; hashing the key is a way to get fixed
    // ones.
    ASSERT_EQ(ComputeMsgDigest(ALG_SHA384, key.data(), key.size(), seed, sizeof(seed)), 0);
    // 16 bytes are less than the 48 that one HMAC-SHA-384 round yields, so the counter stays at 1
    // and the formula below needs one round only.
    uint8_t out[16];
    ASSERT_EQ(DeriveKeyKBKDF(bytes(key), key.size(), bytes(label), label.size(), bytes(context), context.size(), seed,
                             sizeof(seed), out, sizeof(out), "SHA384", "feedback", "HMAC"),
              0);

    // The command uses other names for the inputs: the label is passed as salt, the context as
    // info and the start value as seed.
    std::string cli =
        runOk({"openssl", "kdf", "-keylen", "16", "-kdfopt", "mode:FEEDBACK", "-kdfopt", "mac:HMAC", "-kdfopt",
               "digest:SHA384", "-kdfopt", "hexkey:" + toHex(key), "-kdfopt", "hexsalt:" + toHex(label), "-kdfopt",
               "hexinfo:" + toHex(context), "-kdfopt", "hexseed:" + hexOf(seed, sizeof(seed)), "KBKDF"});
    std::string cliHex;
    // The command's output may have separators and capitals. Keeping just the hex digits in lower
    // case turns "AB:0C" into "ab0c", which can be compared with hexOf.
    for (char c : cli) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            cliHex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    EXPECT_EQ(hexOf(out, sizeof(out)), cliHex);

    // HMAC-SHA-384(K, IV || 00000001 || Label || 00 || Context || 00000080), first 16 bytes.
    const std::string message = std::string(reinterpret_cast<char*>(seed), sizeof(seed)) + fromHex("00000001") + label +
                                std::string(1, '\0') + context + fromHex("00000080");
    // The closing 00000080 in the message is 128, the output length in bits. The command prints
    // the full 48 byte HMAC, of which the first 32 hex digits are the 16 derived bytes.
    const std::string formula = dgstHex(runOk(
        {"openssl", "dgst", "-sha384", "-mac", "HMAC", "-macopt", "hexkey:" + toHex(key), file("kdf.msg", message)}));
    EXPECT_EQ(hexOf(out, sizeof(out)), formula.substr(0, 32));

    // A missing key is a parameter error, whereas a mode or MAC name that is not accepted gives
    // -1. That includes "double-pipeline", so a known mode name is not enough.
    EXPECT_EQ(DeriveKeyKBKDF(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, out, 16, "SHA384", "feedback", "HMAC"),
              ZQSRV_RC_InvalidParameter);
    EXPECT_EQ(DeriveKeyKBKDF(bytes(key), 16, nullptr, 0, nullptr, 0, nullptr, 0, out, 16, "SHA384", "pipe", "HMAC"),
              -1);
    EXPECT_EQ(DeriveKeyKBKDF(bytes(key), 16, nullptr, 0, nullptr, 0, nullptr, 0, out, 16, "SHA384", "feedback", "GMAC"),
              -1);
    EXPECT_EQ(DeriveKeyKBKDF(bytes(key), 16, nullptr, 0, nullptr, 0, nullptr, 0, out, 16, "SHA384", "double-pipeline",
                             "HMAC"),
              -1);
}

// Rebuilds the channel key with two openssl commands, a SHA-384 of the secret followed by an
// HMAC-SHA-512, and compares both entry points with it.
TEST_F(SupportCrypto, ChannelKeyDerivation)
{
    // 96 hex digits make 48 bytes, the size of a P-384 shared secret.
    const std::string secret = fromHex(std::string(96, 'a'));
    uint8_t out[32];
    ASSERT_EQ(DeriveKey_QMEX(bytes(secret), secret.size(), out, sizeof(out)), 0);

    const std::string k = dgstHex(runOk({"openssl", "dgst", "-sha384", file("secret.bin", secret)}));
    // Laid out like the message of the KBKDF test but without a start value, and with
    // little-endian numbers: 01000000 is 1 and 00020000 is 512, the bits of one HMAC-SHA-512
    // result.
    const std::string message =
        fromHex("01000000") + "TUNL_KDF" + std::string(1, '\0') + "Ombrix and Server" + fromHex("00020000");
    // The 32 zeros extend the 48 byte hash to a 64 byte key. HMAC itself fills a short key with
    // zeros up to its block size, 128 bytes for SHA-512, so the result is the same with or without
    // them.
    const std::string mac = dgstHex(runOk({"openssl", "dgst", "-sha512", "-mac", "HMAC", "-macopt",
                                           "hexkey:" + k + std::string(32, '0'), file("qmex.msg", message)}));
    EXPECT_EQ(hexOf(out, sizeof(out)), mac.substr(0, 64));
    // The output has to fit the 32 byte key; a 16 byte buffer is refused and does not get a
    // shortened key.
    EXPECT_EQ(DeriveKey_QMEX(bytes(secret), secret.size(), out, 16), ZQSRV_RC_InvalidSize);

    SymmetricKey key(ALG_AES256_GCM);
    ASSERT_EQ(DeriveKey(DERIVE_QMEX, bytes(secret), secret.size(), key), 0);
    EXPECT_EQ(hexOf(key.GetKeyBytes(), 32), mac.substr(0, 64));
    // Copying 8 bytes into a 32 byte key gives those 8 followed by 24 zeros. The key held the
    // derived value before, so this also shows that nothing of it remains.
    ASSERT_EQ(DeriveKey(DERIVE_COPY, bytes(secret), 8, key), 0);
    EXPECT_EQ(hexOf(key.GetKeyBytes(), 32), std::string(16, 'a') + std::string(48, '0'));
    EXPECT_EQ(DeriveKey(7, bytes(secret), secret.size(), key), ZQSRV_RC_InvalidAlgorithm);
}

// Walks through the key exchange in its required order, trying the steps that must be refused at
// each stage, and compares the shared secret with the one the openssl command computes from the
// other side.
TEST_F(SupportCrypto, EcdhAgreesWithTheOpensslCommand)
{
    ECDH ours;
    // The curve has one id for certificate keys and another for key exchange, and only the second
    // is accepted here.
    EXPECT_EQ(ours.SetCurve(ALG_EC_P384), -1);
    EXPECT_EQ(ours.GenerateKeyPair(), ZQSRV_RC_InvalidOperation);
    ASSERT_EQ(ours.SetCurve(ALG_ECDH_P384), 0);
    ASSERT_EQ(ours.GenerateKeyPair(), 0);
    // A second key pair would replace the one whose public half may already have been sent, so it
    // is refused. The secret cannot be computed yet either, as there is no peer key.
    EXPECT_EQ(ours.GenerateKeyPair(), ZQSRV_RC_InvalidOperation);
    EXPECT_EQ(ours.ComputeSharedSecret(), ZQSRV_RC_InvalidOperation);
    // An uncompressed P-384 point is the byte 0x04 followed by two coordinates of 48 bytes, 97 in
    // total. The first export offers 96 to hit the limit.
    uint8_t point[97];
    size_t length = 96;
    EXPECT_EQ(ours.ExportOurPublicKey(point, &length), ZQSRV_RC_BufferTooSmall);
    length = sizeof(point);
    ASSERT_EQ(ours.ExportOurPublicKey(point, &length), 0);
    ASSERT_EQ(length, 97u);
    EXPECT_EQ(point[0], 0x04);

    // The peer is a key of the openssl command; its point is the tail of its public key.
    const std::string peerKey = m_dir + "/peer.pem";
    runOk({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", peerKey});
    const std::string peerPubDer = m_dir + "/peer.pub.der";
    runOk({"openssl", "ec", "-in", peerKey, "-pubout", "-outform", "DER", "-out", peerPubDer});
    const std::string peerPub = nuvtest::readFile(peerPubDer);
    ASSERT_GT(peerPub.size(), 97u);
    const std::string peerPoint = peerPub.substr(peerPub.size() - 97);
    ASSERT_EQ(ours.ImportPeerPublicKey(bytes(peerPoint), peerPoint.size()), 0);
    // The peer key can be set once only, even when the same point is given again.
    EXPECT_EQ(ours.ImportPeerPublicKey(bytes(peerPoint), peerPoint.size()), ZQSRV_RC_InvalidOperation);
    ASSERT_EQ(ours.ComputeSharedSecret(), 0);

    // The command wants a complete DER public key, not a bare point, so the fixed P-384 header
    // goes in front. The header's 23 bytes and the 97 of the point make 120, which is its outer
    // length of 0x76 (118) plus the 2 bytes that state it.
    const std::string spkiPrefix = fromHex("3076301006072a8648ce3d020106052b81040022036200");
    const std::string ourPub = file("ours.pub.der", spkiPrefix + std::string(reinterpret_cast<char*>(point), 97));
    const std::string secretFile = m_dir + "/secret.bin";
    runOk({"openssl", "pkeyutl", "-derive", "-inkey", peerKey, "-peerkey", ourPub, "-peerform", "DER", "-out",
           secretFile});
    const std::string secret = nuvtest::readFile(secretFile);
    ASSERT_EQ(secret.size(), 48u);

    SymmetricKey fromEcdh(ALG_AES256_GCM);
    // DERIVE_COPY does no hashing, so the key can be compared directly with the front of the
    // command's raw secret: 32 of its 48 bytes fit.
    ASSERT_EQ(ours.DeriveKey(DERIVE_COPY, fromEcdh), 0);
    EXPECT_EQ(hexOf(fromEcdh.GetKeyBytes(), 32), toHex(secret.substr(0, 32)));

    ECDH offCurve;
    ASSERT_EQ(offCurve.SetCurve(ALG_ECDH_P384), 0);
    std::string bad = peerPoint;
    // Byte 50 lies in the second coordinate, which covers bytes 49 to 96. With it changed, the
    // point is no longer on the curve, and the import must notice.
    bad[50] ^= 0x01;
    EXPECT_EQ(offCurve.ImportPeerPublicKey(bytes(bad), bad.size()), -1);
}

// Imports leaf certificates of different key types, as PEM and as DER, and checks what the context
// reports and exports.
TEST_F(SupportCrypto, CertificateImportAndKeyTypes)
{
    const supporttest::CertFiles ca = m_pki->makeCA("root", "ec:P-384");
    struct Row
    {
        const char* keyType;
        int rc;
        uint32_t type;
        // Scheme and digest describe the issuer's signature, not the leaf's own key. That is why
        // the RSA leaf is listed with SIG_ECDSA: its issuer has a P-384 key.
        int scheme;
        uint32_t digest;
    } rows[] = {
        {"rsa:2048", 0, ALG_RSA2048, SIG_ECDSA, ALG_SHA256},
        {"ec:P-384", 0, ALG_EC_P384, SIG_ECDSA, ALG_SHA256},
        {"ec:P-256", ZQSRV_RC_InvalidAlgorithm, 0, 0, 0},
    };
    int i = 0;
    for (const Row& r : rows) {
        supporttest::LeafOptions o;
        o.keyType = r.keyType;
        const auto leaf = m_pki->makeLeaf(ca, "leaf" + std::to_string(i++), o);
        const std::string pem = nuvtest::readFile(leaf.cert);
        const std::string der = nuvtest::readFile(m_pki->toDer(leaf.cert));
        // Both forms go through ENCODING_DETECT, so this also tests that the format is recognised.
        for (const std::string* data : {&pem, &der}) {
            PublicKeyContext context;
            EXPECT_EQ(context->ImportCertificate(data->data(), data->size(), ENCODING_DETECT), r.rc) << r.keyType;
            EXPECT_EQ(context->GetKeyType(), r.type) << r.keyType;
            if (r.rc != 0) {
                continue;
            }
            // Start values that differ from the expected results, so an output that is never
            // written cannot pass by chance.
            int scheme = -1;
            uint32_t digest = 1;
            EXPECT_EQ(context->GetSignatureAlgorithm(&scheme, &digest), 0);
            EXPECT_EQ(scheme, r.scheme);
            EXPECT_EQ(digest, r.digest);
            EXPECT_FALSE(context->IsSelfSigned());
            // A context takes one certificate; importing a second time is refused, not treated as
            // a replacement.
            EXPECT_EQ(context->ImportCertificate(data->data(), data->size(), ENCODING_DETECT),
                      ZQSRV_RC_InvalidOperation);

            // With too little room the call fails but stores the required size in length, so a
            // caller can ask first and then allocate.
            size_t length = 10;
            std::vector<uint8_t> exported(4096);
            EXPECT_EQ(context->ExportCertificate(exported.data(), &length, ENCODING_DER), ZQSRV_RC_InvalidSize);
            EXPECT_EQ(length, der.size());
            length = exported.size();
            ASSERT_EQ(context->ExportCertificate(exported.data(), &length, ENCODING_DER), 0);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(exported.data()), length), der);
            EXPECT_EQ(context->ExportCertificate(exported.data(), &length, ENCODING_PEM), ZQSRV_RC_InvalidDataFormat);
        }
    }

    PublicKeyContext garbage;
    // The text opens like PEM, so detection alone could accept it. The error has to come from the
    // missing certificate.
    EXPECT_EQ(garbage->ImportCertificate("-----BEGIN nothing", 18, ENCODING_DETECT), ZQSRV_RC_InvalidDataFormat);
    EXPECT_EQ(garbage->ImportNamedCertificate("name"), ZQSRV_RC_NotSupported);
    EXPECT_EQ(garbage->ImportSmartCard(), ZQSRV_RC_NotSupported);
    int scheme = -1;
    uint32_t digest = 1;
    EXPECT_EQ(garbage->GetSignatureAlgorithm(&scheme, &digest), -1);
}

// Imports a private key in several wrappings and checks that it is kept only if it can be opened
// and fits the certificate.
TEST_F(SupportCrypto, PrivateKeysPkcs8AndPfx)
{
    const supporttest::CertFiles ca = m_pki->makeCA("root");
    supporttest::LeafOptions o;
    o.keyType = "rsa:2048";
    const auto leaf = m_pki->makeLeaf(ca, "client", o);
    const auto other = m_pki->makeLeaf(ca, "other", o);
    const std::string cert = nuvtest::readFile(leaf.cert);
    struct Row
    {
        std::string keyFile;
        // A null password stands for none. It must work for an unprotected key and fail for a
        // protected one.
        const char* password;
        int rc;
    } rows[] = {
        {leaf.key, nullptr, 0},
        {m_pki->toPkcs8(leaf.key, "", true), nullptr, 0},
        {m_pki->toPkcs8(leaf.key, "key pass", true), "key pass", 0},
        {m_pki->toPkcs8(leaf.key, "key pass", false), "key pass", 0},
        {m_pki->toPkcs8(leaf.key, "key pass", true), "wrong", ZQSRV_RC_InvalidDataFormat},
        {m_pki->toPkcs8(leaf.key, "key pass", false), nullptr, ZQSRV_RC_InvalidDataFormat},
        {other.key, nullptr, ZQSRV_RC_InvalidDataFormat},
    };
    for (const Row& r : rows) {
        PublicKeyContext context;
        // The certificate goes in first because the key is compared with it. The key of the other
        // leaf is also RSA-2048 and is still refused, with the same code as a wrong password.
        ASSERT_EQ(context->ImportCertificate(cert.data(), cert.size(), ENCODING_PEM), 0);
        const std::string key = nuvtest::readFile(r.keyFile);
        EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), r.password, ENCODING_DETECT), r.rc) << r.keyFile;
        EXPECT_EQ(context->HasPrivateKey(), r.rc == 0) << r.keyFile;
    }
    PublicKeyContext noCertificate;
    const std::string key = nuvtest::readFile(leaf.key);
    // Without a certificate there is nothing to compare the key with, so this counts as a wrong
    // order of calls, not as bad data.
    EXPECT_EQ(noCertificate->ImportPrivateKey(key.data(), key.size(), nullptr, ENCODING_PEM),
              ZQSRV_RC_InvalidOperation);

    const std::string pfx = nuvtest::readFile(m_pki->toPfx(leaf, "pfx pass"));
    PublicKeyContext fromPfx;
    // A PFX holds certificate and key together, so one import fills an empty context. For the same
    // reason it is refused once the context has a certificate.
    ASSERT_EQ(fromPfx->ImportPFX(pfx.data(), pfx.size(), "pfx pass", ENCODING_DETECT), 0);
    EXPECT_TRUE(fromPfx->HasCertificate());
    EXPECT_TRUE(fromPfx->HasPrivateKey());
    EXPECT_EQ(fromPfx->GetKeyType(), ALG_RSA2048);
    EXPECT_EQ(fromPfx->ImportPFX(pfx.data(), pfx.size(), "pfx pass", ENCODING_DER), ZQSRV_RC_InvalidOperation);
    PublicKeyContext wrongPassword;
    EXPECT_EQ(wrongPassword->ImportPFX(pfx.data(), pfx.size(), "nope", ENCODING_DER), ZQSRV_RC_InvalidDataFormat);
    PublicKeyContext pemData;
    EXPECT_EQ(pemData->ImportPFX(cert.data(), cert.size(), "pfx pass", ENCODING_DETECT), ZQSRV_RC_InvalidDataFormat);
}

TEST_F(SupportCrypto, SignVerifyAndRsaEncryption)
{
    const supporttest::CertFiles ca = m_pki->makeCA("root");
    // The first letter of the key type, r or e, later decides the file name and which encryption
    // result to expect.
    for (const char* keyType : {"rsa:2048", "ec:P-384"}) {
        supporttest::LeafOptions o;
        o.keyType = keyType;
        const auto leaf = m_pki->makeLeaf(ca, std::string("signer-") + (keyType[0] == 'r' ? "rsa" : "ec"), o);
        PublicKeyContext context;
        const std::string cert = nuvtest::readFile(leaf.cert);
        const std::string key = nuvtest::readFile(leaf.key);
        ASSERT_EQ(context->ImportCertificate(cert.data(), cert.size(), ENCODING_DETECT), 0);
        ASSERT_EQ(context->ImportPrivateKey(key.data(), key.size(), nullptr, ENCODING_DETECT), 0);

        const std::string message = "signed by the support library";
        uint8_t digest[64];
        ASSERT_EQ(ComputeMsgDigest(ALG_SHA512, message.data(), message.size(), digest, sizeof(digest)), 0);
        // The reported size is used as capacity, and n returns the length actually written. ECDSA
        // signatures can vary in length, so verification has to use n.
        std::vector<uint8_t> signature(context->GetSignatureSize());
        size_t n = signature.size();
        ASSERT_EQ(context->SignMsgDigest(ALG_SHA512, digest, 64, signature.data(), &n), 0) << keyType;
        EXPECT_EQ(context->VerifyMsgDigest(ALG_SHA512, digest, 64, signature.data(), n), 0) << keyType;

        // A signature of the openssl command over the same digest verifies too.
        const std::string sigFile = m_dir + "/cli.sig";
        // pkeyutl signs the 64 bytes as a finished digest and does not hash them again; the digest
        // option tells it which algorithm they came from.
        runOk({"openssl", "pkeyutl", "-sign", "-inkey", leaf.key, "-in",
               file("digest.bin", std::string(reinterpret_cast<char*>(digest), 64)), "-out", sigFile, "-pkeyopt",
               "digest:sha512"});
        const std::string cliSig = nuvtest::readFile(sigFile);
        EXPECT_EQ(context->VerifyMsgDigest(ALG_SHA512, digest, 64, bytes(cliSig), cliSig.size()), 0) << keyType;
        // One changed bit in the digest must make the signature that was just accepted fail.
        digest[0] ^= 1;
        EXPECT_EQ(context->VerifyMsgDigest(ALG_SHA512, digest, 64, signature.data(), n), ZQSRV_RC_IncorrectSignature);

        uint8_t sealed[512];
        size_t sealedLength = sizeof(sealed);
        // Encryption is an RSA feature here, so the EC round ends with ZQSRV_RC_NotSupported. An
        // RSA-2048 result takes 256 bytes, well within the 512 of the buffer.
        const int rc = context->Encrypt(message.data(), message.size(), sealed, &sealedLength);
        if (keyType[0] == 'e') {
            EXPECT_EQ(rc, ZQSRV_RC_NotSupported);
            continue;
        }
        ASSERT_EQ(rc, 0);
        uint8_t opened[512];
        size_t openedLength = sizeof(opened);
        ASSERT_EQ(context->Decrypt(sealed, sealedLength, opened, &openedLength), 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(opened), openedLength), message);
    }
}

// Checks that validation follows the configured CA file and gives separate codes for an unknown
// issuer, a factory default issuer and a self-signed certificate.
TEST_F(SupportCrypto, ValidationAgainstTheConfiguredCAFiles)
{
    const supporttest::CertFiles controllerCa = m_pki->makeCA("controller-ca");
    const supporttest::CertFiles unknownCa = m_pki->makeCA("unknown-ca");
    // Neither this CA nor the unknown one is in the configured file. What sets its leaf apart is
    // the issuer name, which leads to ZQSRV_RC_DefaultCertificate in place of the general chain
    // error.
    const supporttest::CertFiles factoryCa = m_pki->makeCA("Default Issuer (Do not trust)");
    nuvtest::writeFile(nuvtest::path("/etc/bmc-ca.pem"), nuvtest::readFile(controllerCa.cert));
    // OpenSSL takes its default trust store from these two variables. Pointing them into the test
    // directory keeps the certificates of the host system out of the result, and both objects must
    // stay alive until the loop is done.
    nuvtest::ScopedEnv certFile("SSL_CERT_FILE", (m_dir + "/no-system-store.pem").c_str());
    nuvtest::ScopedEnv certDir("SSL_CERT_DIR", m_dir.c_str());

    supporttest::LeafOptions o;
    o.keyType = "ec:P-384";
    struct Row
    {
        std::string cert;
        int rc;
    } rows[] = {
        {m_pki->makeLeaf(controllerCa, "good", o).cert, 0},
        {m_pki->makeLeaf(unknownCa, "unknown", o).cert, ZQSRV_RC_CertificateChainInvalid},
        {m_pki->makeLeaf(factoryCa, "factory", o).cert, ZQSRV_RC_DefaultCertificate},
        {m_pki->makeSelfSigned("self", "/O=Ombrix/CN=ombrix.local").cert, ZQSRV_RC_SelfSignedCertificate},
        {[&]() {
             // Works on a copy so that the other rows keep their normal lifetime. The issuer is
             // the configured CA, which leaves the expiry as the reason for the failure.
             supporttest::LeafOptions expired = o;
             expired.days = -1;
             return m_pki->makeLeaf(controllerCa, "expired", expired).cert;
         }(),
         ZQSRV_RC_CertificateChainInvalid},
    };
    for (const Row& r : rows) {
        PublicKeyContext context;
        const std::string cert = nuvtest::readFile(r.cert);
        // Import succeeds even for the expired and the unknown certificate. Trust is decided only
        // by the separate ValidateCertificate call, so a caller must not take a successful import
        // as approval.
        ASSERT_EQ(context->ImportCertificate(cert.data(), cert.size(), ENCODING_DETECT), 0) << r.cert;
        EXPECT_EQ(context->ValidateCertificate(), r.rc) << r.cert;
    }
}
