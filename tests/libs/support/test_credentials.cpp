/*
 * Exercises the credential half of the support library with GoogleTest: encoding of secret texts,
 * conversion of credential records, certificate sources, credential files and command line
 * switches. An input record starts zeroed in record(), gets the few fields its case needs and goes
 * through ProcessCredentials, whose result the tests inspect and release with FreeCredentials.
 * Encoding the same text twice gives different output, so encoded values are checked by decoding
 * them with decoded(). The tests that touch certificates or process records call
 * crypto::Initialize first.
 */
#include "nuvtest.h"
#include "supporttest.h"
#include "zarovira.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace zqsrv;

namespace {

// Decodes and releases an EncodeCredential text.
std::string decoded(const char* encoded)
{
    // A refused text comes back as nullptr. Turning that into "<null>" lets a refusal be compared
    // like a result and keeps std::string from being built on a null pointer. The copy is made
    // before the plain text is wiped, and the encoded argument stays with the caller.
    char* plain = DecodeCredential(encoded);
    const std::string text = plain != nullptr ? plain : "<null>";
    WipeAndFree(plain);
    return text;
}

// Since the record is zeroed first, a pointer that a test does not set is null. The cases with a
// missing password or a missing private key depend on this.
Credentials record(uint32_t type)
{
    Credentials c;
    ZeroCredentials(&c);
    c.type = type;
    return c;
}

} // namespace

TEST(SupportCredentials, EncodingRoundTripAndTamperCheck)
{
    // Empty and null input both give nullptr, so a null result does not tell them apart, and a
    // caller must be ready for it.
    EXPECT_EQ(EncodeCredential(""), nullptr);
    EXPECT_EQ(EncodeCredential(nullptr), nullptr);
    // 13 characters: 21 encoded bytes leave no unused bits in the text, and the
    // checksum rule weighs every one of the 13 bytes enough to notice a change.
    const char* secret = "Admin Pa55wd!";
    // The 21 bytes are 168 bits, which fill exactly 28 characters of six bits. With a length that
    // left spare bits, changing the last character might not change a decoded byte, and the loop
    // below would fail there.
    char* first = EncodeCredential(secret);
    char* second = EncodeCredential(secret);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two encodings of one secret must differ, so encoded texts cannot be compared to find out
    // whether the secrets are equal.
    EXPECT_STRNE(first, second);
    EXPECT_EQ(decoded(first), secret);
    EXPECT_EQ(decoded(second), secret);
    EXPECT_EQ(std::string(first).find("Pa55"), std::string::npos);

    for (size_t i = 0; i < std::strlen(first); ++i) {
        std::string changed(first);
        // An 'A' becomes 'B' and any other character becomes 'A', so the replacement is a real
        // change at each position.
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_EQ(decoded(changed.c_str()), "<null>") << "character " << i << " of " << first;
    }
    EXPECT_EQ(decoded("c2hvcnQ="), "<null>"); // fewer than 8 bytes
    WipeAndFree(first);
    WipeAndFree(second);

    const std::string longText(200, 'p');
    char* longEncoded = EncodeCredential(longText.c_str());
    EXPECT_EQ(decoded(longEncoded), longText);
    WipeAndFree(longEncoded);
}

TEST(SupportCredentials, ProcessingByType)
{
    ASSERT_EQ(crypto::Initialize(), 0);
    struct Row
    {
        uint32_t type;
        int rc;
        // Expected type of the output record. It is not simply 0 on failure: two of the
        // unsupported types are carried over to the output, while the smart card and the invalid
        // ones leave 0.
        uint32_t outType;
    } simple[] = {
        {CREDENTIAL_DEFAULT, 0, CREDENTIAL_NONE},
        {CREDENTIAL_NONE, 0, CREDENTIAL_NONE},
        {CREDENTIAL_SYSTEM_SERVICE, ZQSRV_RC_NotSupported, CREDENTIAL_SYSTEM_SERVICE},
        {CREDENTIAL_STORED, ZQSRV_RC_NotSupported, CREDENTIAL_STORED},
        {CREDENTIAL_SMART_CARD, ZQSRV_RC_NotSupported, 0},
        {CREDENTIAL_CERTIFICATE_SOURCES, ZQSRV_RC_InvalidParameter, 0},
        {10, ZQSRV_RC_InvalidParameter, 0},
    };
    for (const Row& r : simple) {
        Credentials in = record(r.type);
        // The output is handed over without ZeroCredentials. ProcessCredentials therefore has to
        // set the type on its error paths too, because the type is read and the record freed
        // whatever the result.
        Credentials out;
        EXPECT_EQ(ProcessCredentials(&in, &out), r.rc) << "type " << r.type;
        EXPECT_EQ(out.type, r.outType) << "type " << r.type;
        FreeCredentials(&out);
    }

    Credentials plain = record(CREDENTIAL_USER_PLAIN);
    // The record only points at string literals, so the call must not write to its input, and this
    // record is not passed to FreeCredentials.
    plain.user.userName = const_cast<char*>("operator");
    Credentials out;
    // The password is still null here, which is refused. An empty password, tried further down, is
    // accepted.
    EXPECT_EQ(ProcessCredentials(&plain, &out), ZQSRV_RC_InvalidParameter);
    plain.user.password = const_cast<char*>("s3cret");
    ASSERT_EQ(ProcessCredentials(&plain, &out), 0);
    // A plain record comes out encoded, so the processed record does not hold the password as
    // readable text.
    EXPECT_EQ(out.type, CREDENTIAL_USER_ENCODED);
    EXPECT_EQ(decoded(out.user.userName), "operator");
    EXPECT_EQ(decoded(out.user.password), "s3cret");

    Credentials copy;
    // Processing a record that is already encoded copies its strings without encoding them again:
    // the text is equal but the address differs. Both records can then be freed independently.
    ASSERT_EQ(ProcessCredentials(&out, &copy), 0);
    EXPECT_STREQ(copy.user.password, out.user.password);
    EXPECT_NE(copy.user.password, out.user.password);
    FreeCredentials(&copy);
    FreeCredentials(&out);
    // The type is back to 0 after the release, and the same variable serves as output again below.
    EXPECT_EQ(out.type, 0u);

    plain.user.password = const_cast<char*>("");
    ASSERT_EQ(ProcessCredentials(&plain, &out), 0);
    EXPECT_EQ(out.user.password, nullptr); // an empty password cannot be decoded at login
    FreeCredentials(&out);

    Credentials token = record(CREDENTIAL_SESSION_TOKEN);
    std::strcpy(token.token, "session-token-value");
    // The length counts the characters without the terminating NUL: "session-token-value" has 19.
    token.tokenLength = 19;
    ASSERT_EQ(ProcessCredentials(&token, &out), 0);
    EXPECT_STREQ(out.token, "session-token-value");
    EXPECT_EQ(out.tokenLength, 19u);
    // 96 characters fill the field; without any NUL its readers would run past the record.
    std::memset(token.token, 't', kMaxSessionTokenLength);
    token.tokenLength = kMaxSessionTokenLength;
    ASSERT_EQ(ProcessCredentials(&token, &out), 0);
    // strlen can only give 96 if a NUL follows the full field in the output record.
    EXPECT_EQ(std::strlen(out.token), kMaxSessionTokenLength);
    // The fill runs from the token to the end of the record, over whatever fields follow it, so
    // that no NUL is left for a search to find. The call has to refuse such a record and leave the
    // output type at 0.
    char* recordEnd = reinterpret_cast<char*>(&token) + sizeof(token);
    std::memset(token.token, 't', static_cast<size_t>(recordEnd - token.token));
    EXPECT_EQ(ProcessCredentials(&token, &out), ZQSRV_RC_InvalidParameter);
    EXPECT_EQ(out.type, 0u);

    crypto::PublicKeyContext context;
    // The context is a local variable that the caller keeps. The result stores its address and
    // sets borrowed to 1, so the context has to outlive the record that refers to it.
    Credentials borrowed = record(CREDENTIAL_CERTIFICATE_CONTEXT);
    borrowed.publicKey.context = &context;
    ASSERT_EQ(ProcessCredentials(&borrowed, &out), 0);
    EXPECT_EQ(out.publicKey.context, &context);
    EXPECT_EQ(out.publicKey.borrowed, 1u);
    FreeCredentials(&out); // leaves the caller's context alone
}

// Each row fills one combination of certificate fields. A usable combination becomes a certificate
// context with its private key, and the others must give their own error code and an empty type.
TEST(SupportCredentials, CertificateSources)
{
    ASSERT_EQ(crypto::Initialize(), 0);
    supporttest::Pki pki(nuvtest::root() + "/pki");
    const auto ca = pki.makeCA("root");
    supporttest::LeafOptions o;
    o.keyType = "ec:P-384";
    const auto client = pki.makeLeaf(ca, "client", o);
    // Same issuer and same key type as the client certificate, so in the mismatch row nothing but
    // the key pair itself is wrong.
    const auto other = pki.makeLeaf(ca, "other", o);
    const std::string pfx = pki.toPfx(client, "pfx pass");
    const std::string encryptedKey = pki.toPkcs8(client.key, "key pass", true);
    const std::string certData = nuvtest::readFile(client.cert);
    const std::string keyData = nuvtest::readFile(client.key);

    struct Row
    {
        const char* name;
        // The callback stores pointers into the local strings captured by reference, so these
        // strings have to live until the loop has finished.
        std::function<void(Credentials&)> fill;
        int rc;
    } rows[] = {
        {"pfx file",
         [&](Credentials& c) {
             c.certificate.pfxFile = const_cast<char*>(pfx.c_str());
             c.certificate.keyPassword = const_cast<char*>("pfx pass");
         },
         0},
        {"pfx file, wrong password",
         [&](Credentials& c) {
             // A wrong password gives the same code as an unreadable file, so the code alone does
             // not tell a caller which of the two happened.
             c.certificate.pfxFile = const_cast<char*>(pfx.c_str());
             c.certificate.keyPassword = const_cast<char*>("x");
         },
         ZQSRV_RC_AccessDenied},
        {"unreadable pfx", [&](Credentials& c) { c.certificate.pfxFile = const_cast<char*>("/nonexistent.pfx"); },
         ZQSRV_RC_AccessDenied},
        {"certificate and encrypted key files",
         [&](Credentials& c) {
             c.certificate.certificateFile = const_cast<char*>(client.cert.c_str());
             c.certificate.privateKeyFile = const_cast<char*>(encryptedKey.c_str());
             c.certificate.keyPassword = const_cast<char*>("key pass");
         },
         0},
        {"key of another certificate",
         [&](Credentials& c) {
             // Both files are valid on their own. The error shows that the key is checked against
             // the certificate, not just read.
             c.certificate.certificateFile = const_cast<char*>(client.cert.c_str());
             c.certificate.privateKeyFile = const_cast<char*>(other.key.c_str());
         },
         ZQSRV_RC_AccessDenied},
        {"certificate and key data",
         [&](Credentials& c) {
             // The same client pair as in the file rows, passed as memory blocks with explicit
             // lengths in place of paths.
             c.certificate.certificateData = reinterpret_cast<const uint8_t*>(certData.data());
             c.certificate.certificateLength = certData.size();
             c.certificate.privateKeyData = reinterpret_cast<const uint8_t*>(keyData.data());
             c.certificate.privateKeyLength = keyData.size();
         },
         0},
        {"named certificate", [&](Credentials& c) { c.certificate.certificateName = const_cast<char*>("My Cert"); },
         ZQSRV_RC_NotSupported},
        {"certificate without key",
         [&](Credentials& c) { c.certificate.certificateFile = const_cast<char*>(client.cert.c_str()); },
         ZQSRV_RC_InvalidParameter},
    };
    for (const Row& r : rows) {
        Credentials in = record(CREDENTIAL_CERTIFICATE_SOURCES);
        r.fill(in);
        Credentials out;
        EXPECT_EQ(ProcessCredentials(&in, &out), r.rc) << r.name;
        if (r.rc == 0) {
            // This has to be a fatal check, because the context pointer is dereferenced two lines
            // further down.
            ASSERT_EQ(out.type, CREDENTIAL_CERTIFICATE_CONTEXT) << r.name;
            // Here the context was made by the call and belongs to the record, so FreeCredentials
            // has to release it, unlike the borrowed one in the test above.
            EXPECT_EQ(out.publicKey.borrowed, 0u);
            EXPECT_TRUE((*out.publicKey.context)->HasPrivateKey()) << r.name;
        } else {
            EXPECT_EQ(out.type, 0u) << r.name;
        }
        FreeCredentials(&out);
    }
}

TEST(SupportCredentials, CredentialFiles)
{
    const std::string file = nuvtest::root() + "/opt/nuv/vital/creds.txt";
    // The file exists beforehand with other content and mode 0644. Saving must therefore replace
    // the content and also narrow the mode to 0600, not merely create a new file with the right
    // mode.
    nuvtest::writeFile(file, "old content", 0644);
    Credentials plain = record(CREDENTIAL_USER_PLAIN);
    plain.user.userName = const_cast<char*>("admin");
    plain.user.password = const_cast<char*>("Very$ecret1");
    ASSERT_EQ(SaveCredentialsToFile(&plain, file.c_str()), 0);
    struct stat st
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits: a regular file reports 0100600, which leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = nuvtest::readFile(file);
    // rfind with position 0 can match at the start only, which makes this a test for a prefix. The
    // user value itself varies between runs, so the comparison stops at "user=".
    EXPECT_EQ(content.rfind("# Management processor credentials\ncredfmt=encoded\nuser=", 0), 0u) << content;
    EXPECT_EQ(content.find("Very$ecret1"), std::string::npos);
    EXPECT_EQ(content.find("admin"), std::string::npos);

    Credentials loaded;
    ZeroCredentials(&loaded);
    ASSERT_EQ(LoadCredentialsFromFile(&loaded, file.c_str()), 0);
    EXPECT_EQ(loaded.type, CREDENTIAL_USER_ENCODED);
    EXPECT_EQ(decoded(loaded.user.userName), "admin");
    EXPECT_EQ(decoded(loaded.user.password), "Very$ecret1");
    FreeCredentials(&loaded);

    struct Row
    {
        // The rows show a tolerant reader: an unknown format name falls back to plain and an
        // unknown key is skipped. A missing password is an error. Spaces around a value are cut
        // but inner ones stay, so "  USER = plain user " yields "plain user".
        const char* content;
        int rc;
        uint32_t type;
    } rows[] = {
        {"# comment\n; other\n\n  USER = plain user \nPassword=pw\n", 0, CREDENTIAL_USER_PLAIN},
        {"credfmt=encoded\nuser=u\npassword=p\n", 0, CREDENTIAL_USER_ENCODED},
        {"credfmt=weird\nuser=u\nbogus=1\npassword=p\n", 0, CREDENTIAL_USER_PLAIN},
        {"user=u\n", ZQSRV_RC_InvalidData, 0},
    };
    for (const Row& r : rows) {
        nuvtest::writeFile(file, r.content);
        Credentials c;
        ZeroCredentials(&c);
        EXPECT_EQ(LoadCredentialsFromFile(&c, file.c_str()), r.rc) << r.content;
        EXPECT_EQ(c.type, r.type) << r.content;
        if (r.type == CREDENTIAL_USER_PLAIN && r.content[0] == '#') {
            EXPECT_STREQ(c.user.userName, "plain user");
        }
        // Loading takes encoded values as they stand. The bad text "p" passes the load and is
        // noticed only when it is decoded.
        if (r.type == CREDENTIAL_USER_ENCODED) {
            EXPECT_EQ(DecodeCredential(c.user.password), nullptr); // plain values in an encoded file
        }
        FreeCredentials(&c);
    }
    Credentials c;
    ZeroCredentials(&c);
    // A file that cannot be opened gives -1, apart from the ZQSRV_RC_InvalidData used for
    // incomplete content.
    EXPECT_EQ(LoadCredentialsFromFile(&c, (file + ".missing").c_str()), -1);
    Credentials token = record(CREDENTIAL_SESSION_TOKEN);
    EXPECT_EQ(SaveCredentialsToFile(&token, file.c_str()), ZQSRV_RC_InvalidData);
}

// Runs whole command lines through ParseCredentials and checks the record, the arguments that
// remain and who owns the argument array afterwards.
TEST(SupportCredentials, SwitchParser)
{
    const std::string credFile = nuvtest::root() + "/cred.txt";
    nuvtest::writeFile(credFile, "user=fromfile\npassword=pw\n");
    struct Row
    {
        std::vector<std::string> args;
        // With 0 the short forms are taken as credential switches. The row with 0x1 leaves "-user"
        // in place and the row with 0x2 leaves "-u", so a program can keep these for itself.
        uint32_t flags;
        int rc;
        uint32_t type;
        // Arguments expected to remain after a success, program name included. Rows that fail
        // leave this empty, as the loop does not compare it for them.
        std::vector<std::string> left;
    } rows[] = {
        {{"prog", "--user", "name", "--pw", "pass", "cmd"}, 0, 0, CREDENTIAL_USER_PLAIN, {"prog", "cmd"}},
        {{"prog", "-U", "name", "-P", "pass"}, 0, 0, CREDENTIAL_USER_PLAIN, {"prog"}},
        {{"prog", "-user", "name"}, 0x1, 0, 0, {"prog", "-user", "name"}},
        {{"prog", "-u", "name"}, 0x2, 0, 0, {"prog", "-u", "name"}},
        {{"prog", "--enc", "--user", "bmFtZQ", "--pw", "cGFzcw"}, 0, 0, CREDENTIAL_USER_ENCODED, {"prog"}},
        {{"prog", "--user", "a", "--credfmt", "encoded"}, 0, 0, CREDENTIAL_USER_ENCODED, {"prog"}},
        {{"prog", "--enc", "--credfmt", "plain"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--credfmt", "odd"}, 0, ZQSRV_RC_InvalidParameter, 0, {}},
        {{"prog", "--user", "a", "--pfx", "f.pfx"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--cert", "c.pem"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--cert", "c.pem", "--key", "k.pem", "--kp", "x"}, 0, 0, CREDENTIAL_CERTIFICATE_SOURCES, {"prog"}},
        {{"prog", "--pfx", "f.pfx", "--key", "k.pem"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--nc", "name", "--key", "k.pem"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--st", std::string(97, 't')}, 0, ZQSRV_RC_InvalidParameter, 0, {}},
        {{"prog", "--st", std::string(96, 't'), "x"}, 0, 0, CREDENTIAL_SESSION_TOKEN, {"prog", "x"}},
        {{"prog", "--user"}, 0, ZQSRV_RC_MissingParameter, 0, {}},
        {{"prog", "--user", "a", "--nosec"}, 0, ZQSRV_RC_ConflictingOptions, 0, {}},
        {{"prog", "--nosec", "-", "--"}, 0, 0, CREDENTIAL_NONE, {"prog", "-", "--"}},
        {{"prog", "--cac"}, 0, 0, CREDENTIAL_SMART_CARD, {"prog"}},
        {{"prog", "--c", credFile}, 0, 0, CREDENTIAL_USER_PLAIN, {"prog"}},
        {{"prog", "--unknown", "v"}, 0, 0, 0, {"prog", "--unknown", "v"}},
    };
    for (const Row& r : rows) {
        std::vector<std::vector<char>> storage;
        std::vector<char*> argv;
        for (const auto& a : r.args) {
            // The parser overwrites password characters, so the arguments need writable storage.
            // Pointers are taken in a second loop, after the NUL has been appended, because
            // appending can move the buffer.
            storage.emplace_back(a.begin(), a.end());
            storage.back().push_back('\0');
        }
        for (auto& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        // The count leaves out the closing null pointer, as in main.
        int argc = static_cast<int>(r.args.size());
        char** args = argv.data();
        Credentials c;
        const int rc = ParseCredentials(&c, &argc, &args, r.flags);
        const std::string name = r.args.size() > 1 ? r.args[1] + " ..." : "empty";
        EXPECT_EQ(rc, r.rc) << name;
        // After an error the caller's array must still be in place. The loop skips the release
        // below, since args then points into the vector.
        if (rc != 0) {
            EXPECT_EQ(args, argv.data()) << name;
            continue;
        }
        EXPECT_EQ(c.type, r.type) << name;
        std::vector<std::string> left(args, args + argc);
        EXPECT_EQ(left, r.left) << name;
        // Comparing addresses picks out the first row. Its password is argument 4 and turns into
        // four X characters, while the record still holds "pass", so the parser must copy the
        // value before masking it.
        if (&r == &rows[0]) {
            EXPECT_STREQ(c.user.userName, "name");
            EXPECT_STREQ(c.user.password, "pass");
            EXPECT_STREQ(storage[4].data(), "XXXX"); // hidden from process listings
        }
        FreeCredentials(&c);
        // On success args is a new array that the caller releases. That has to hold even when no
        // switch was removed, or this would free the vector's memory.
        SafeFree(args);
    }
}
