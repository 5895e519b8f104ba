#pragma once

#include <cstdint>

namespace zqsrv {
namespace crypto {
class PublicKeyContext;
}

enum : uint32_t {
    CREDENTIAL_DEFAULT = 0,
    CREDENTIAL_NONE = 1,
    CREDENTIAL_SYSTEM_SERVICE = 2,
    CREDENTIAL_STORED = 3,
    CREDENTIAL_USER_PLAIN = 4,
    CREDENTIAL_USER_ENCODED = 5,
    CREDENTIAL_CERTIFICATE_SOURCES = 6,
    CREDENTIAL_SMART_CARD = 7,
    CREDENTIAL_CERTIFICATE_CONTEXT = 8,
    CREDENTIAL_SESSION_TOKEN = 9,
};

constexpr uint32_t kMaxSessionTokenLength = 96;

// The 128-byte credential record every login starts from. Zero it before use;
// the type decides which member of the union is read.
struct Credentials
{
    uint32_t type;
    uint32_t tokenLength; // type 9
    union {
        struct
        { // types 4 and 5; in type 5 both are EncodeCredential texts
            char* userName;
            char* password;
        } user;
        struct
        { // type 6, the first source present is used
            char* certificateName;
            char* pfxFile;
            char* certificateFile;
            char* privateKeyFile;
            char* keyPassword;
            uint32_t keyPasswordEncoded;
            uint32_t ownsTexts; // set when the library made the texts (ParseCredentials)
            const uint8_t* pfxData;
            uint64_t pfxLength;
            const uint8_t* certificateData;
            uint64_t certificateLength;
            const uint8_t* privateKeyData;
            uint64_t privateKeyLength;
        } certificate;
        struct
        { // type 8
            crypto::PublicKeyContext* context;
            uint32_t borrowed; // 1 when the context belongs to the caller
        } publicKey;
        char token[kMaxSessionTokenLength + 1]; // type 9, NUL-terminated
    };
    uint8_t reserved[128 - 8 - 104];
};
static_assert(sizeof(Credentials) == 128, "the credential record is 128 bytes");

void ZeroCredentials(Credentials* record);

// Fills out (zeroed first) with the processed form of in: type 1, 5 (owned
// encoded copies), 8 or 9. A failure leaves out zeroed.
int ProcessCredentials(const Credentials* in, Credentials* out);

// Type 8 with an owned context: destroys it; types 4 and 5: wipes and frees the
// texts (which must come from the allocation routines); then zeroes the record.
void FreeCredentials(Credentials* record);

// Keep user names and passwords out of plain sight (not encryption). Results
// are newly allocated; release them with WipeAndFree.
char* EncodeCredential(const char* text);
char* DecodeCredential(const char* text);

int LoadCredentialsFromFile(Credentials* record, const char* path);
int SaveCredentialsToFile(const Credentials* record, const char* path);

// Takes credential switches out of a command line; *argv is replaced by a new
// array (free it with SafeFree) holding the other arguments.
int ParseCredentials(Credentials* record, int* argc, char*** argv, uint32_t flags);

} // namespace zqsrv
