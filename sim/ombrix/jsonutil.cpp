/*
 * Converts between JSON text and Json::Value and works on values in place: merging patches,
 * masking secrets. It also tests bytes for UTF-8 and carries them to and from base64 through
 * OpenSSL. The functions share no state. The two writers differ only in the indent they hand to
 * one helper, while mergePatch and maskSecrets walk nested values by calling themselves.
 */
#include "jsonutil.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace ombrix {

bool parseJson(const std::string& text, Json::Value& out, std::string* error)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Text left over after the value, as in "{} x", is an error rather than ignored.
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string err;
    Json::Value value;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &err)) {
        if (error != nullptr) {
            *error = err;
        }
        return false;
    }
    // Reached on success only, so after a failed parse the caller's value is as it was.
    out = std::move(value);
    return true;
}

static std::string writeJson(const Json::Value& value, const char* indent)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = indent;
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string compactJson(const Json::Value& value)
{
    return writeJson(value, "");
}

std::string prettyJson(const Json::Value& value)
{
    return writeJson(value, "  ");
}

// Patching {"a":1,"b":{"c":2,"d":3}} with {"a":null,"b":{"c":5}} gives {"b":{"c":5,"d":3}}. Arrays
// are replaced whole.
void mergePatch(Json::Value& target, const Json::Value& patch)
{
    if (!patch.isObject()) {
        target = patch;
        return;
    }
    if (!target.isObject()) {
        target = Json::Value(Json::objectValue);
    }
    for (const auto& name : patch.getMemberNames()) {
        const Json::Value& v = patch[name];
        if (v.isNull()) {
            target.removeMember(name);
        } else if (v.isObject()) {
            // A missing member springs up as null here and the call turns it into an object, so
            // nulls inside the patch are dropped instead of stored.
            mergePatch(target[name], v);
        } else {
            target[name] = v;
        }
    }
}

bool isSecretName(const std::string& name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // These are sought anywhere in the lowered name, so "SessionTokenId" matches too. New words
    // must be in lower case.
    for (const char* word : {"password", "passphrase", "passwd", "token", "secret", "privatekey"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool maskSecrets(Json::Value& value)
{
    bool masked = false;
    if (value.isObject()) {
        for (const auto& name : value.getMemberNames()) {
            Json::Value& member = value[name];
            if (member.isString() && isSecretName(name)) {
                member = "***";
                masked = true;
            } else {
                // The call stands left of the ||, otherwise nothing after the first masked member
                // would be visited.
                masked = maskSecrets(member) || masked;
            }
        }
    } else if (value.isArray()) {
        for (auto& item : value) {
            masked = maskSecrets(item) || masked;
        }
    }
    return masked;
}

bool isUtf8(const std::string& bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
        } else {
            return false;
        }
        // A lead byte whose sequence runs past the end: with 4 bytes, a two-byte lead at index 3
        // gives 3 + 1 >= 4.
        if (i + extra >= bytes.size()) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

std::string base64Encode(const std::string& bytes)
{
    // Room for the closing NUL that EVP_EncodeBlock adds: 4 bytes give 8 characters, so 9 are
    // reserved and the resize drops the last.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool base64Decode(const std::string& text, std::string& out)
{
    if (text.size() % 4 != 0) {
        return false;
    }
    out.assign(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as data.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --len;
    }
    out.resize(len);
    return true;
}

} // namespace ombrix
