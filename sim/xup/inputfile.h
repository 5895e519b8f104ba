#pragma once

#include <map>
#include <string>

// The encrypted input file as the update manager reads it: the file holds lower-case
// hex text of AES-128-CBC (zero IV, no cipher padding) over a leading block of 16
// bytes of value p, the Latin-1 plain text and p bytes of value p. The key comes on
// standard input as 64 hex characters: the 16-byte key and 16 zero bytes under
// AES-256-CBC with the all-zero key.
namespace xup {

struct InputFile
{
    std::string plain;                           // as decrypted
    std::map<std::string, std::string> keywords; // "KEY=VALUE" lines, the credential block's too
    bool hasTargets = false;                     // a "[TARGETS]" ... "[END]" block
};

// Why an input was refused, as the start-up error report names it.
extern const char kKeyError[];
extern const char kDecryptError[];
extern const char kFormError[];

// The session key from the key line (its line feed already taken off); false with the
// error code.
bool unwrapKey(const std::string& line, std::string& key, std::string& error);
// The plain text of the file's hex text; false with the error code.
bool decryptInput(const std::string& hexText, const std::string& key, std::string& plain, std::string& error);
// Lines of the expected form only: known keywords once each, an optional empty line
// and a credential block that ends the file; no CR or NUL anywhere.
bool parseInput(const std::string& plain, InputFile& input, std::string& error);
// The plain text with the password's value replaced by "sha256:" and its digest.
std::string maskedInput(const std::string& plain);

} // namespace xup
