/*
 * Turns credentials given on a command line, in a text file or in a caller's record into the form
 * the rest of the program uses. ParseCredentials takes its switches out of the argument list and
 * fills a record through SwitchParser; ProcessCredentials then converts such a record into a
 * second one holding encoded texts, a certificate context or a token. The type field steers
 * everything: it decides which fields are read and which pointers FreeCredentials releases.
 * EncodeCredential and DecodeCredential are exact inverses and must change together, and secrets
 * are wiped from working memory once they have been copied or used.
 */
#include "zqcredentials.h"

#include "zqcrypto.h"
#include "zqdebuglog.h"
#include "zqfile.h"
#include "zqmemory.h"
#include "zqrc.h"
#include "zqtext.h"

#include "catomicfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zqsrv {

namespace {

// Fixed for the library: stored credential files are read with the same value.
constexpr uint32_t kChecksumSeed = 0x5A17C3E9u;

// Each step multiplies the sum by 4 and adds the next byte, wrapping at 32 bits. For the single
// byte 0x41, the seed times 4 wraps to 0x685F0FA4 and the result is 0x685F0FE5. Zero bytes yield
// the seed itself. Changing the seed or the step makes every stored encoded credential fail its
// check in DecodeCredential.
uint32_t checksumOf(const uint8_t* bytes, size_t n)
{
    uint32_t sum = kChecksumSeed;
    for (size_t i = 0; i < n; ++i) {
        sum = bytes[i] + sum * 4u;
    }
    return sum;
}

// Zero is drawn again because XOR with a zero key byte would leave every fourth byte of the
// credential unmasked.
uint8_t nonZeroRandomByte()
{
    for (;;) {
        uint8_t b = 0;
        if (crypto::Initialize() != 0 || crypto::GenerateRandomBytes(&b, 1) != 0) {
            b = static_cast<uint8_t>(std::rand() & 0xFF);
        }
        if (b != 0) {
            return b;
        }
    }
}

// The old text is freed before the new one is copied, so value must not point into the text held
// by slot.
void replaceText(char*& slot, const char* value)
{
    WipeAndFree(slot);
    slot = DuplicateString(value);
}

// The password is used for PFX input only. A file that cannot be loaded gives
// ZQSRV_RC_GeneralFailure, which ProcessCredentials reports to its caller as
// ZQSRV_RC_AccessDenied.
int importFile(crypto::PublicKeyContext& context, const char* path, bool pfx, const char* password)
{
    FileData file("rb");
    if (!file.Load(path)) {
        return ZQSRV_RC_GeneralFailure;
    }
    const int rc = pfx ? context->ImportPFX(file.Bytes(), file.Length(), password, crypto::ENCODING_DER)
                       : context->ImportCertificate(file.Bytes(), file.Length(), crypto::ENCODING_DETECT);
    // The raw file may contain a private key, so its bytes are cleared whether or not the import
    // worked.
    SecureZero(file.Data().Data(), file.Length());
    return rc;
}

int importKeyFile(crypto::PublicKeyContext& context, const char* path, const char* password)
{
    FileData file("rb");
    if (!file.Load(path)) {
        return ZQSRV_RC_GeneralFailure;
    }
    const int rc = context->ImportPrivateKey(file.Bytes(), file.Length(), password, crypto::ENCODING_DETECT);
    SecureZero(file.Data().Data(), file.Length());
    return rc;
}

// The first complete source wins, in this order: named certificate, PFX file, PFX bytes,
// certificate and key files, certificate and key bytes. A certificate file without a key file does
// not count as complete, so the search goes on to the in-memory pair. When nothing is complete the
// result is ZQSRV_RC_InvalidParameter.
int processCertificateSources(const Credentials* in, crypto::PublicKeyContext& context)
{
    const auto& c = in->certificate;
    if (c.certificateName != nullptr) {
        return context->ImportNamedCertificate(c.certificateName);
    }
    if (c.pfxFile != nullptr) {
        return importFile(context, c.pfxFile, true, c.keyPassword);
    }
    if (c.pfxData != nullptr && c.pfxLength > 0) {
        return context->ImportPFX(c.pfxData, c.pfxLength, c.keyPassword, crypto::ENCODING_DER);
    }
    if (c.certificateFile != nullptr && c.privateKeyFile != nullptr) {
        const int rc = importFile(context, c.certificateFile, false, nullptr);
        // The key is imported only after the certificate succeeded, and the first error is the one
        // returned.
        return rc != 0 ? rc : importKeyFile(context, c.privateKeyFile, c.keyPassword);
    }
    if (c.certificateData != nullptr && c.certificateLength > 0 && c.privateKeyData != nullptr &&
        c.privateKeyLength > 0) {
        const int rc = context->ImportCertificate(c.certificateData, c.certificateLength, crypto::ENCODING_DETECT);
        return rc != 0 ? rc
                       : context->ImportPrivateKey(c.privateKeyData, c.privateKeyLength, c.keyPassword,
                                                   crypto::ENCODING_DETECT);
    }
    return ZQSRV_RC_InvalidParameter;
}

} // namespace

// Frees nothing, so it suits a record that is uninitialised or owns no memory; use FreeCredentials
// for a filled one.
void ZeroCredentials(Credentials* record)
{
    if (record != nullptr) {
        std::memset(static_cast<void*>(record), 0, sizeof(*record));
    }
}

// Writes a normalised copy of in to out, which the caller later passes to FreeCredentials. The two
// must be different records, because out is zeroed before in is read. Anything out still owned
// would leak, as that zeroing does not free. Some failures leave a type set in out, so the return
// code must be checked, not the type.
int ProcessCredentials(const Credentials* in, Credentials* out)
{
    if (out == nullptr) {
        return ZQSRV_RC_InvalidParameter;
    }
    ZeroCredentials(out);
    if (in == nullptr) {
        return ZQSRV_RC_InvalidParameter;
    }
    switch (in->type) {
    case CREDENTIAL_DEFAULT:
    case CREDENTIAL_NONE:
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = %s\n",
                   in->type == CREDENTIAL_DEFAULT ? "Default" : "None");
        // Default and None both come out as None, so later code has a single type to test for an
        // absent credential.
        out->type = CREDENTIAL_NONE;
        break;
    case CREDENTIAL_SYSTEM_SERVICE:
        out->type = CREDENTIAL_SYSTEM_SERVICE;
        DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: System Service credentials aren't supported\n");
        return ZQSRV_RC_NotSupported;
    case CREDENTIAL_STORED:
        out->type = CREDENTIAL_STORED;
        DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Stored credentials aren't supported\n");
        return ZQSRV_RC_NotSupported;
    case CREDENTIAL_USER_PLAIN:
    case CREDENTIAL_USER_ENCODED:
        if (in->user.userName == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
            return ZQSRV_RC_InvalidParameter;
        }
        if (in->user.password == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
            return ZQSRV_RC_InvalidParameter;
        }
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = User name and password\n");
        out->type = CREDENTIAL_USER_ENCODED;
        if (in->type == CREDENTIAL_USER_PLAIN) {
            // EncodeCredential returns null for an empty text, so an empty user name or password
            // passes the checks above but is null in out.
            out->user.userName = EncodeCredential(in->user.userName);
            out->user.password = EncodeCredential(in->user.password);
        } else {
            out->user.userName = DuplicateString(in->user.userName);
            out->user.password = DuplicateString(in->user.password);
        }
        break;
    case CREDENTIAL_CERTIFICATE_SOURCES: {
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = Certificate\n");
        out->type = CREDENTIAL_CERTIFICATE_CONTEXT;
        out->publicKey.context = new crypto::PublicKeyContext;
        const int rc = processCertificateSources(in, *out->publicKey.context);
        if (rc != 0) {
            // The zeroed record has borrowed at 0, so this deletes the context allocated just
            // above and clears out as well. Of the import errors, invalid parameter and not
            // supported keep their own codes; the others become access denied.
            FreeCredentials(out);
            if (rc == ZQSRV_RC_InvalidParameter) {
                DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Invalid certificate parameters\n");
                return ZQSRV_RC_InvalidParameter;
            }
            if (rc == ZQSRV_RC_NotSupported) {
                DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Unsupported certificate options\n");
                return ZQSRV_RC_NotSupported;
            }
            DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Failed to use certificate\n");
            return ZQSRV_RC_AccessDenied;
        }
        break;
    }
    case CREDENTIAL_SMART_CARD: {
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = Smart Card\n");
        out->type = CREDENTIAL_CERTIFICATE_CONTEXT;
        out->publicKey.context = new crypto::PublicKeyContext;
        const int rc = (*out->publicKey.context)->ImportSmartCard();
        if (rc != 0) {
            FreeCredentials(out);
            if (rc == ZQSRV_RC_NotSupported) {
                DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Smart Card credentials aren't supported\n");
                return ZQSRV_RC_NotSupported;
            }
            // Cancelling is kept apart from access denied, so a caller can tell a user's choice
            // from a failed card.
            if (rc == ZQSRV_RC_Canceled) {
                DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: User cancel\n");
                return ZQSRV_RC_Canceled;
            }
            DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Failed to use Smart Card credentials\n");
            return ZQSRV_RC_AccessDenied;
        }
        break;
    }
    case CREDENTIAL_CERTIFICATE_CONTEXT:
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = Public Key\n");
        out->type = CREDENTIAL_CERTIFICATE_CONTEXT;
        out->publicKey.context = in->publicKey.context;
        // The context still belongs to the input's side. With this mark FreeCredentials leaves it
        // alone, so it must outlive out.
        out->publicKey.borrowed = 1;
        break;
    case CREDENTIAL_SESSION_TOKEN:
        DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: CredentialType = Session Token\n");
        // Every user reads the token as NUL-terminated text, which must end inside its field.
        if (std::memchr(in->token, '\0', sizeof(in->token)) == nullptr) {
            DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Token is too large\n");
            return ZQSRV_RC_InvalidParameter;
        }
        // The whole record is copied, which brings the type and tokenLength along with the token.
        std::memcpy(static_cast<void*>(out), in, sizeof(*out));
        break;
    default:
        DebugPrint(ZQ_DBG_ERROR, "ProcessCredentials: Invalid credential type (%d)\n", static_cast<int>(in->type));
        return ZQSRV_RC_InvalidParameter;
    }
    DebugPrint(ZQ_DBG_DETAIL, "ProcessCredentials: return ZQSRV_RC_Success\n");
    return ZQSRV_RC_Success;
}

// The type must still match the pointers stored in the record, since it alone selects what is
// released. Afterwards the record is all zeros, and the switch parser reads type 0 as no
// credential chosen yet.
void FreeCredentials(Credentials* record)
{
    if (record == nullptr) {
        return;
    }
    switch (record->type) {
    case CREDENTIAL_CERTIFICATE_CONTEXT:
        if (record->publicKey.borrowed == 0) {
            delete record->publicKey.context;
        }
        break;
    case CREDENTIAL_USER_PLAIN:
    case CREDENTIAL_USER_ENCODED:
        WipeAndFree(record->user.userName);
        WipeAndFree(record->user.password);
        break;
    case CREDENTIAL_CERTIFICATE_SOURCES:
        // The texts are freed only when the record made its own copies, as the switch parser does.
        // In-memory PFX, certificate and key bytes are never freed here.
        if (record->certificate.ownsTexts != 0) {
            WipeAndFree(record->certificate.certificateName);
            WipeAndFree(record->certificate.pfxFile);
            WipeAndFree(record->certificate.certificateFile);
            WipeAndFree(record->certificate.privateKeyFile);
            WipeAndFree(record->certificate.keyPassword);
        }
        break;
    default:
        break;
    }
    SecureZero(record, sizeof(*record));
}

// The bytes before Base64 are the n text bytes, a 4-byte checksum and a 4-byte random key. The key
// masks the text and checksum but is itself stored unmasked, so decoding needs nothing else.
// "admin" makes 5 + 4 + 4 = 13 bytes and so 20 Base64 characters. Null or empty text gives null;
// the caller frees the result, preferably with WipeAndFree.
char* EncodeCredential(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return nullptr;
    }
    const size_t n = std::strlen(text);
    std::vector<uint8_t> area(n + 8);
    std::memcpy(area.data(), text, n);
    const uint32_t sum = checksumOf(area.data(), n);
    for (int i = 0; i < 4; ++i) {
        area[n + i] = static_cast<uint8_t>(sum >> (8 * i)); // little-endian, as the machine stores it
    }
    uint8_t key[4];
    for (uint8_t& k : key) {
        k = nonZeroRandomByte();
    }
    std::memcpy(area.data() + n + 4, key, 4);
    for (size_t i = 0; i < n + 4; ++i) {
        // Masking runs backwards from the last checksum byte. With n = 5, key[0] masks bytes 8, 4
        // and 0, and key[1] masks bytes 7 and 3. The key bytes at 9 to 12 stay untouched.
        area[n + 3 - i] ^= key[i % 4];
    }
    char* encoded = EncodeBase64(area.data(), area.size());
    SecureZero(area.data(), area.size());
    return encoded;
}

// Undoes EncodeCredential and returns the plain text, which the caller must wipe and free.
// Malformed Base64, fewer than 8 bytes or a checksum mismatch gives null.
char* DecodeCredential(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    uint8_t* bytes = DecodeBase64(text, &length);
    if (bytes == nullptr) {
        return nullptr;
    }
    if (length < 8) {
        SecureZero(bytes, length);
        std::free(bytes);
        return nullptr;
    }
    const uint8_t* key = bytes + length - 4;
    for (size_t i = 0; i < length - 4; ++i) {
        // The same backward walk as in encoding: for 13 bytes, i = 0 reaches byte 8, the last one
        // before the key. The loop never touches the key, although it lies in the same block.
        bytes[length - 5 - i] ^= key[i % 4];
    }
    const size_t n = length - 8;
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) {
        stored |= uint32_t(bytes[n + i]) << (8 * i);
    }
    // Clears the checksum and key behind the text, which also gives the text its terminating NUL.
    // The checksum has to be read into stored before this point.
    std::memset(bytes + n, 0, 8);
    if (checksumOf(bytes, n) != stored) {
        SecureZero(bytes, length);
        std::free(bytes);
        return nullptr;
    }
    return reinterpret_cast<char*>(bytes);
}

// Reads "name=value" lines into a user name and password record. The values are kept as they
// stand: credfmt sets only the type and decodes nothing, so it may come before or after the
// values. Unknown names and lines that cannot be split are logged and skipped, and a repeated name
// replaces the earlier value.
int LoadCredentialsFromFile(Credentials* record, const char* path)
{
    if (record == nullptr) {
        return ZQSRV_RC_InvalidParameter;
    }
    TextFileReader reader;
    if (!reader.Load(path)) {
        DebugPrint(ZQ_DBG_ERROR, "LoadCredentialsFromFile: Can't open %s\n", path != nullptr ? path : "");
        return ZQSRV_RC_GeneralFailure;
    }
    // Runs only once the file is loaded, so an unreadable file leaves the old record intact. The
    // record must already be valid or zeroed, because its pointers are freed here.
    FreeCredentials(record);
    // Plain is assumed when the file has no credfmt line.
    record->type = CREDENTIAL_USER_PLAIN;
    while (char* line = reader.ReadLine()) {
        while (*line == ' ' || *line == '\t') {
            ++line;
        }
        if (*line == '\0' || *line == '#' || *line == ';') {
            continue;
        }
        char* name = nullptr;
        char* value = nullptr;
        if (!TextFileReader::Split(line, &name, &value, '=')) {
            DebugPrint(ZQ_DBG_ERROR, "LoadCredentialsFromFile: Invalid directive\n");
            continue;
        }
        if (::strcasecmp(name, "credfmt") == 0) {
            if (::strcasecmp(value, "plain") == 0) {
                record->type = CREDENTIAL_USER_PLAIN;
            } else if (::strcasecmp(value, "encoded") == 0) {
                record->type = CREDENTIAL_USER_ENCODED;
            } else {
                DebugPrint(ZQ_DBG_ERROR, "LoadCredentialsFromFile: Invalid credential format\n");
            }
        } else if (::strcasecmp(name, "user") == 0) {
            replaceText(record->user.userName, value);
        } else if (::strcasecmp(name, "password") == 0) {
            replaceText(record->user.password, value);
        } else {
            DebugPrint(ZQ_DBG_ERROR, "LoadCredentialsFromFile: Invalid directive\n");
        }
        // The record holds its own copy by now, so the value is wiped from the reader's text,
        // whichever name it belonged to.
        SecureZero(value, std::strlen(value));
    }
    // Both values are required. If either is missing, the half-filled record is released and
    // zeroed.
    if (record->user.userName == nullptr || record->user.password == nullptr) {
        FreeCredentials(record);
        return ZQSRV_RC_InvalidData;
    }
    return ZQSRV_RC_Success;
}

// Writes the format LoadCredentialsFromFile reads, always with credfmt=encoded. Plain values are
// encoded first and encoded ones are written unchanged. A null text is written as an empty value.
int SaveCredentialsToFile(const Credentials* record, const char* path)
{
    if (record == nullptr || (record->type != CREDENTIAL_USER_PLAIN && record->type != CREDENTIAL_USER_ENCODED)) {
        DebugPrint(ZQ_DBG_ERROR, "SaveCredentialsToFile: Unsupported credential type\n");
        return ZQSRV_RC_InvalidData;
    }
    if (path == nullptr || *path == '\0') {
        return ZQSRV_RC_InvalidParameter;
    }
    char* user = nullptr;
    char* password = nullptr;
    if (record->type == CREDENTIAL_USER_PLAIN) {
        user = EncodeCredential(record->user.userName);
        password = EncodeCredential(record->user.password);
    } else {
        user = DuplicateString(record->user.userName);
        password = DuplicateString(record->user.password);
    }
    std::string text = "# Management processor credentials\ncredfmt=encoded\nuser=";
    text += user != nullptr ? user : "";
    text += "\npassword=";
    text += password != nullptr ? password : "";
    text += "\n";
    WipeAndFree(user);
    WipeAndFree(password);

    // Written beside the target and renamed over it, so a crash never leaves half a file.
    std::string error;
    // Mode 0600 limits the file to reading and writing by its owner.
    const bool saved = CAtomicFile::write(path, text, 0600, error);
    SecureZero(&text[0], text.size());
    if (!saved) {
        // No file could be made beside the target, or put in its place: it cannot be created.
        const bool created = error.rfind("cannot create", 0) != 0 && error.rfind("cannot rename", 0) != 0;
        // The message depends on how the error text begins, because rfind with position 0 matches
        // only at the start. If CAtomicFile words its errors differently, only this log line
        // changes, not the return code.
        DebugPrint(ZQ_DBG_ERROR,
                   created ? "SaveCredentialsToFile: Can't write %s\n" : "SaveCredentialsToFile: Can't create %s\n",
                   path);
        return ZQSRV_RC_GeneralFailure;
    }
    DebugPrint(ZQ_DBG_DETAIL, "SaveCredentialsToFile: Saved to %s\n", path);
    return ZQSRV_RC_Success;
}

namespace {

enum class Switch {
    User,
    Password,
    CertFile,
    KeyFile,
    PfxFile,
    NamedCert,
    KeyPassword,
    SmartCard,
    Token,
    CredFile,
    CredFmt,
    Enc,
    NoSec
};

// One spelling of a switch. Several spellings may share a kind, and each can be turned off
// separately through disableBit in the caller's flags; 0 means it cannot be turned off. "U" and
// "P" share bit 0x2, while "USER" has its own bit 0x4.
struct SwitchName
{
    const char* name;
    Switch kind;
    uint32_t disableBit;
};

const SwitchName kSwitches[] = {
    {"U", Switch::User, 0x2},
    {"USER", Switch::User, 0x4},
    {"OMBRIXUSER", Switch::User, 0},
    {"BMCUSER", Switch::User, 0},
    {"P", Switch::Password, 0x2},
    {"PW", Switch::Password, 0x8},
    {"OMBRIXPW", Switch::Password, 0},
    {"BMCPW", Switch::Password, 0},
    {"CERT", Switch::CertFile, 0},
    {"CERTFILE", Switch::CertFile, 0x10},
    {"OMBRIXCERT", Switch::CertFile, 0},
    {"BMCCERT", Switch::CertFile, 0},
    {"KEY", Switch::KeyFile, 0x20},
    {"OMBRIXKEY", Switch::KeyFile, 0},
    {"BMCKEY", Switch::KeyFile, 0},
    {"PFX", Switch::PfxFile, 0x40},
    {"OMBRIXPFX", Switch::PfxFile, 0},
    {"BMCPFX", Switch::PfxFile, 0},
    {"NC", Switch::NamedCert, 0x80},
    {"NAMEDCERT", Switch::NamedCert, 0},
    {"KP", Switch::KeyPassword, 0x100},
    {"OMBRIXKP", Switch::KeyPassword, 0},
    {"BMCKP", Switch::KeyPassword, 0},
    {"CAC", Switch::SmartCard, 0x200},
    {"SMARTCARD", Switch::SmartCard, 0},
    {"ST", Switch::Token, 0x400},
    {"AUTHTOKEN", Switch::Token, 0},
    {"SESSIONTOKEN", Switch::Token, 0},
    {"C", Switch::CredFile, 0x800},
    {"CREDFILE", Switch::CredFile, 0},
    {"OMBRIXCRED", Switch::CredFile, 0},
    {"BMCCRED", Switch::CredFile, 0},
    {"CREDFMT", Switch::CredFmt, 0},
    {"OMBRIXCREDFMT", Switch::CredFmt, 0},
    {"BMCCREDFMT", Switch::CredFmt, 0},
    {"ENC", Switch::Enc, 0x1000},
    {"NOSEC", Switch::NoSec, 0x2000},
};

// Must agree with apply: a kind listed here as taking no value is handed a null one, and any other
// kind uses up the next argument.
bool needsValue(Switch kind)
{
    return kind != Switch::SmartCard && kind != Switch::Enc && kind != Switch::NoSec;
}

// Hides a taken secret from process listings.
void blankArgument(char* arg)
{
    // Only the characters before the NUL are overwritten, so the argument keeps its length. It
    // must be writable, and its value must have been copied already.
    std::memset(arg, 'X', std::strlen(arg));
}

// Applies switches one at a time to a zeroed record. The first one that implies a credential type
// fixes it, and later switches must fit that type. Call finish once after the last switch, since
// some combinations can be judged only then. An error leaves the record partly filled for the
// caller to free.
class SwitchParser
{
public:
    SwitchParser(Credentials* record) : m_record(record) {}

    int apply(Switch kind, const char* switchText, char* value)
    {
        switch (kind) {
        case Switch::User:
        case Switch::Password: {
            const uint32_t t = m_record->type;
            if (t != 0 && t != CREDENTIAL_USER_PLAIN && t != CREDENTIAL_USER_ENCODED) {
                return conflict();
            }
            // An earlier switch asking for encoded values is honoured here; one that comes later
            // is handled by markEncoded.
            if (t == 0) {
                m_record->type = m_encoded ? CREDENTIAL_USER_ENCODED : CREDENTIAL_USER_PLAIN;
            }
            replaceText(kind == Switch::User ? m_record->user.userName : m_record->user.password, value);
            blankArgument(value);
            return 0;
        }
        case Switch::CertFile:
        case Switch::KeyFile:
        case Switch::PfxFile:
        case Switch::NamedCert:
        case Switch::KeyPassword: {
            if (!enter(CREDENTIAL_CERTIFICATE_SOURCES)) {
                return conflict();
            }
            auto& c = m_record->certificate;
            // replaceText stores duplicates, so FreeCredentials has to release them.
            c.ownsTexts = 1;
            char** slot = kind == Switch::CertFile    ? &c.certificateFile
                          : kind == Switch::KeyFile   ? &c.privateKeyFile
                          : kind == Switch::PfxFile   ? &c.pfxFile
                          : kind == Switch::NamedCert ? &c.certificateName
                                                      : &c.keyPassword;
            replaceText(*slot, value);
            if (kind == Switch::KeyPassword) {
                c.keyPasswordEncoded = m_encoded ? 1 : 0;
                // Only the key password is hidden; file paths and certificate names stay readable
                // in the argument list.
                blankArgument(value);
            }
            return 0;
        }
        case Switch::SmartCard:
            return enter(CREDENTIAL_SMART_CARD) ? 0 : conflict();
        case Switch::Token: {
            const size_t n = std::strlen(value);
            if (n > kMaxSessionTokenLength) {
                DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Token is too large\n");
                return ZQSRV_RC_InvalidParameter;
            }
            if (!enter(CREDENTIAL_SESSION_TOKEN)) {
                return conflict();
            }
            // The field is cleared first so that a repeated switch with a shorter token leaves no
            // tail of the longer one.
            std::memset(m_record->token, 0, sizeof(m_record->token));
            std::memcpy(m_record->token, value, n);
            m_record->tokenLength = static_cast<uint32_t>(n);
            blankArgument(value);
            return 0;
        }
        case Switch::CredFile: {
            const uint32_t t = m_record->type;
            if (t != 0 && t != CREDENTIAL_USER_PLAIN && t != CREDENTIAL_USER_ENCODED) {
                return conflict();
            }
            // Loading releases what the record held, so a user name given before this switch is
            // dropped, while one given after it replaces the file's value.
            const int rc = LoadCredentialsFromFile(m_record, value);
            if (rc != 0) {
                DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Failed to load credentials\n");
            }
            return rc;
        }
        case Switch::CredFmt:
            if (::strcasecmp(value, "encoded") == 0) {
                return markEncoded();
            }
            if (::strcasecmp(value, "plain") == 0) {
                // Plain is the default, so there is nothing to set; it conflicts only when encoded
                // was already requested.
                return m_encoded ? conflict() : 0;
            }
            DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Invalid credential format: %s\n", value);
            return ZQSRV_RC_InvalidParameter;
        case Switch::Enc:
            return markEncoded();
        case Switch::NoSec:
            // Accepted only while no other credential type has been chosen; repeating the switch
            // is allowed.
            if (m_record->type != 0 && m_record->type != CREDENTIAL_NONE) {
                DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Conflicting credential types\n");
                return ZQSRV_RC_ConflictingOptions;
            }
            DebugPrint(ZQ_DBG_DETAIL, "ParseCredentials: Credentials disabled\n");
            m_record->type = CREDENTIAL_NONE;
            return 0;
        }
        (void)switchText;
        return 0;
    }

    // Checks the certificate switches together, because they may arrive in any order. What passes
    // is a PFX file alone, a named certificate alone, or a certificate with its key. A key file or
    // key password on its own also passes here, but ProcessCredentials then finds no complete
    // source and rejects it.
    int finish()
    {
        if (m_record->type != CREDENTIAL_CERTIFICATE_SOURCES) {
            return 0;
        }
        const auto& c = m_record->certificate;
        const bool pfx = c.pfxFile != nullptr;
        const bool cert = c.certificateFile != nullptr;
        const bool key = c.privateKeyFile != nullptr;
        const bool named = c.certificateName != nullptr;
        if ((pfx && (cert || key || named)) || (cert && named) || (named && key)) {
            DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Conflicting certificate options\n");
            return ZQSRV_RC_ConflictingOptions;
        }
        if (cert && !key) {
            DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Private key is required for certificate\n");
            return ZQSRV_RC_ConflictingOptions;
        }
        return 0;
    }

private:
    // Claims the type if none is set yet; true means the record now has the requested type,
    // whether it was new or set before.
    bool enter(uint32_t type)
    {
        if (m_record->type == 0) {
            m_record->type = type;
        }
        return m_record->type == type;
    }

    int conflict()
    {
        DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Conflicting credential types\n");
        return ZQSRV_RC_ConflictingOptions;
    }

    // Records that the values are given in encoded form; it does not transform them. Updating the
    // present record as well as m_encoded lets the switch stand before or after the values it
    // describes.
    int markEncoded()
    {
        if (m_record->type == CREDENTIAL_USER_PLAIN) {
            m_record->type = CREDENTIAL_USER_ENCODED;
        } else if (m_record->type == CREDENTIAL_CERTIFICATE_SOURCES) {
            m_record->certificate.keyPasswordEncoded = 1;
        }
        m_encoded = true;
        return 0;
    }

    Credentials* m_record;
    bool m_encoded = false;
};

// A spelling disabled by flags is treated like an unknown one, so ParseCredentials leaves it in
// the argument list for the caller.
const SwitchName* findSwitch(const char* name, uint32_t flags)
{
    for (const SwitchName& s : kSwitches) {
        if (::strcasecmp(name, s.name) == 0) {
            return (s.disableBit & flags) != 0 ? nullptr : &s;
        }
    }
    return nullptr;
}

} // namespace

// Removes credential switches and their values from the arguments: "prog -U bob -x" sets the user
// name to bob and leaves "prog -x" with a count of 2. The record is zeroed without being freed, so
// it must not own anything on entry. On failure argc and argv keep their values, but secrets
// already taken have been overwritten with X.
int ParseCredentials(Credentials* record, int* argc, char*** argv, uint32_t flags)
{
    if (record == nullptr || argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 1) {
        return ZQSRV_RC_InvalidParameter;
    }
    ZeroCredentials(record);
    const int count = *argc;
    char** args = *argv;
    // One slot more than the argument count leaves room for the closing null even when nothing is
    // removed.
    char** kept = static_cast<char**>(CallocOrThrow(static_cast<size_t>(count) + 1, sizeof(char*)));
    int keptCount = 0;
    kept[keptCount++] = args[0];
    SwitchParser parser(record);
    int rc = 0;
    for (int i = 1; i < count && rc == 0; ++i) {
        char* arg = args[i];
        const SwitchName* sw = nullptr;
        if (arg != nullptr && arg[0] == '-' && arg[1] != '\0') {
            const bool doubleDash = arg[1] == '-';
            const char* name = arg + (doubleDash ? 2 : 1);
            // Flag 0x1 makes the double dash compulsory, so "-U" is then kept as an ordinary
            // argument while "--U" still works. A lone "-" or "--" is always kept.
            if (*name != '\0' && (doubleDash || (flags & 0x1) == 0)) {
                sw = findSwitch(name, flags);
            }
        }
        if (sw == nullptr) {
            kept[keptCount++] = arg;
            continue;
        }
        char* value = nullptr;
        if (needsValue(sw->kind)) {
            if (i + 1 >= count) {
                DebugPrint(ZQ_DBG_ERROR, "ParseCredentials: Missing parameter after %s switch\n", arg);
                rc = ZQSRV_RC_MissingParameter;
                break;
            }
            // The next argument is taken whatever it looks like: "-U -P" makes "-P" the user name.
            value = args[++i];
        }
        rc = parser.apply(sw->kind, arg, value);
    }
    if (rc == 0) {
        rc = parser.finish();
    }
    if (rc != 0) {
        FreeCredentials(record);
        std::free(kept);
        return rc;
    }
    // On success the new array passes to the caller. Its entries still point to the original
    // argument strings, so only the array itself is a separate allocation.
    kept[keptCount] = nullptr;
    *argc = keptCount;
    *argv = kept;
    return ZQSRV_RC_Success;
}

} // namespace zqsrv
