/*
 * Turns a wrapped key and a hex-encoded ciphertext into checked settings for one run. The caller
 * chains the steps: unwrapKey yields the key, decryptInput uses it to recover the text, and
 * parseInput accepts or refuses that text as a whole. maskedInput works on the bare text, so it
 * can also show input that parseInput goes on to refuse. The calls share nothing but constant
 * tables, and a refusal is a false result with one of three fixed codes.
 */
#include "inputfile.h"

#include <openssl/evp.h>

#include <memory>
#include <set>
#include <vector>

namespace xup {

// A const at namespace scope is normally local to its source file; the extern declarations in the
// header give these three external linkage.
const char kKeyError[] = "InvalidEncryptionKey";
const char kDecryptError[] = "InputFileDecryptionFailed";
const char kFormError[] = "InvalidInputFile";

namespace {

const size_t kBlock = 16;

bool fromHex(const std::string& text, std::string& bytes)
{
    // An odd count cannot form whole bytes, so even a single trailing line feed makes the text
    // fail. Empty text passes and gives no bytes.
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            const char c = text[j];
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            if (digit < 0) {
                return false;
            }
            // Two digits make one byte: for "3f", value goes from 0 to 3 and then to 3 * 16 + 15 =
            // 63.
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<char>(value));
    }
    return true;
}

std::string toHex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

// CBC decryption of whole blocks with a zero IV and no padding of the cipher's own.
bool cbcDecrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& in, std::string& out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[kBlock] = {};
    // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so
    // callers must pass 32 bytes for AES-256 and 16 for AES-128.
    if (!ctx || in.empty() || in.size() % kBlock != 0 ||
        EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv) != 1) {
        return false;
    }
    // With padding left on, the final call would check and strip PKCS#7 bytes, which this format
    // does not have. The setting comes after the init call, once the cipher is in place.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::vector<unsigned char> buffer(in.size() + kBlock);
    int written = 0;
    int last = 0;
    if (EVP_DecryptUpdate(ctx.get(), buffer.data(), &written, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), buffer.data() + written, &last) != 1) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written + last));
    return true;
}

const std::set<std::string>& knownKeywords()
{
    static const std::set<std::string> kKeywords = {
        "TPMBYPASS", "DEBUGLOGDIR",  "SILENT",  "SOURCEPATH", "DRYRUN",  "COMBINED_REPORT", "ONFAILEDDEPENDENCY",
        "REPORTDIR", "SOFTWAREONLY", "ROMONLY", "FORCEALL",   "REWRITE", "DOWNGRADE",
    };
    return kKeywords;
}

const std::set<std::string>& targetKeywords()
{
    static const std::set<std::string> kKeywords = {"HOST", "USECURRENTCREDENTIAL", "OMBRIX_USERNAME",
                                                    "OMBRIX_PASSWORD"};
    return kKeywords;
}

// Gives at least one line, even for empty text, and a final line feed adds an empty last line:
// "a\nb\n" becomes "a", "b" and "".
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

} // namespace

bool unwrapKey(const std::string& line, std::string& key, std::string& error)
{
    std::string wrapped;
    std::string plain;
    const std::string zeroKey(32, '\0');
    // 64 hex digits are 32 bytes, or two cipher blocks. The second block must decrypt to zeros,
    // which serves as the check that the line really holds a wrapped key; only the first block is
    // handed on.
    if (line.size() != 64 || !fromHex(line, wrapped) || !cbcDecrypt(EVP_aes_256_cbc(), zeroKey, wrapped, plain) ||
        plain.size() != 32 || plain.find_first_not_of('\0', kBlock) != std::string::npos) {
        error = kKeyError;
        return false;
    }
    key = plain.substr(0, kBlock);
    return true;
}

bool decryptInput(const std::string& hexText, const std::string& key, std::string& plain, std::string& error)
{
    std::string cipher;
    std::string decrypted;
    // The error is set up front so that every early return reports it; it is cleared only on
    // success.
    error = kDecryptError;
    if (!fromHex(hexText, cipher) || cipher.size() < kBlock || !cbcDecrypt(EVP_aes_128_cbc(), key, cipher, decrypted)) {
        return false;
    }
    const unsigned char pad = static_cast<unsigned char>(decrypted[0]);
    // The value p runs from 0 to 15. A text of 20 bytes has p = 12 and 16 + 20 + 12 = 48 bytes in
    // all; a text of 32 bytes has p = 0 and no trailer. The size test keeps the leading block and
    // the trailer from overlapping, so the subtraction below cannot wrap.
    if (pad >= kBlock || decrypted.size() < kBlock + pad) {
        return false;
    }
    for (size_t i = 0; i < kBlock; ++i) {
        if (static_cast<unsigned char>(decrypted[i]) != pad) {
            return false;
        }
    }
    for (size_t i = decrypted.size() - pad; i < decrypted.size(); ++i) {
        if (static_cast<unsigned char>(decrypted[i]) != pad) {
            return false;
        }
    }
    plain = decrypted.substr(kBlock, decrypted.size() - kBlock - pad);
    error.clear();
    return true;
}

bool parseInput(const std::string& plain, InputFile& input, std::string& error)
{
    error = kFormError;
    // Starting afresh drops what an earlier call left. After a refusal, input still holds the text
    // and the keywords read up to that point.
    input = InputFile();
    input.plain = plain;
    if (plain.find('\r') != std::string::npos || plain.find('\0') != std::string::npos) {
        return false;
    }
    const std::vector<std::string> lines = splitLines(plain);
    bool inTargets = false;
    bool ended = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Nothing may follow "[END]", not even the empty line that a final line feed produces.
        if (ended) {
            return false;
        }
        // Looking one line ahead also refuses a final line feed in a file without a credential
        // block, as its empty last line has no successor.
        if (line.empty()) {
            // Only the one line that sets the credential block apart.
            if (inTargets || i + 1 >= lines.size() || lines[i + 1] != "[TARGETS]") {
                return false;
            }
            continue;
        }
        if (line == "[TARGETS]" || line == "[END]") {
            // Refuses a marker that does not fit the state: "[TARGETS]" inside the block, or
            // "[END]" outside it.
            if ((line == "[TARGETS]") == inTargets) {
                return false;
            }
            input.hasTargets = true;
            // Each marker flips inTargets. "[TARGETS]" makes it true and leaves ended false;
            // "[END]" makes it false and sets ended.
            ended = !(inTargets = !inTargets);
            continue;
        }
        const size_t eq = line.find('=');
        const std::string keyword = line.substr(0, eq);
        const auto& allowed = inTargets ? targetKeywords() : knownKeywords();
        // A line without "=" has eq at npos and is refused here, before eq + 1 is used below. Only
        // the first "=" separates, so a value may contain more of them.
        if (eq == std::string::npos || allowed.count(keyword) == 0 || input.keywords.count(keyword) != 0) {
            return false;
        }
        input.keywords[keyword] = line.substr(eq + 1);
    }
    // A block still open at the end of the text is refused, and SOURCEPATH is the one keyword that
    // must be present.
    if (inTargets || input.keywords.count("SOURCEPATH") == 0) {
        return false;
    }
    error.clear();
    return true;
}

std::string maskedInput(const std::string& plain)
{
    static const std::string kPassword = "OMBRIX_PASSWORD=";
    std::string out;
    for (const std::string& line : splitLines(plain)) {
        std::string shown = line;
        if (line.compare(0, kPassword.size(), kPassword) == 0) {
            const std::string value = line.substr(kPassword.size());
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            EVP_Digest(value.data(), value.size(), digest, &size, EVP_sha256(), nullptr);
            // The digest lets a test compare passwords without the log holding them. An empty
            // value is hashed like any other.
            shown = kPassword + "sha256:" + toHex(digest, size);
        }
        out += shown + "\n";
    }
    // Each line was given a line feed, so one too many is removed. There is always one to remove,
    // because splitLines returns at least one line.
    out.pop_back();
    return out;
}

} // namespace xup
