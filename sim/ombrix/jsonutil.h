#pragma once

#include <json/json.h>

#include <string>

// JSON helpers shared by the simulator's parts.
namespace ombrix {

// Parses text into a value; false (and an error text) when it is not JSON.
bool parseJson(const std::string& text, Json::Value& out, std::string* error = nullptr);
// One-line JSON text, as the control socket and the request log write it.
std::string compactJson(const Json::Value& value);
// Indented JSON text, as resource files and replies are written.
std::string prettyJson(const Json::Value& value);
// Merge-patch: objects merge member by member, null removes a member, anything else replaces.
void mergePatch(Json::Value& target, const Json::Value& patch);
// Replaces string values of members that name a secret (password, pass phrase, token, secret, private key)
// by "***", at any depth; answers whether anything was masked.
bool maskSecrets(Json::Value& value);
// True when the bytes are well-formed UTF-8 (JSON text can carry them as they are).
bool isUtf8(const std::string& bytes);
std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string& out);
// True for a member name that holds a secret.
bool isSecretName(const std::string& name);

} // namespace ombrix
