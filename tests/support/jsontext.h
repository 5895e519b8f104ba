#pragma once

#include <json/json.h>

#include <sstream>
#include <string>

// Header only: for the test programs that link JsonCpp themselves.
namespace nuvtest {

// The JSON value of a text (null when it is not JSON).
inline Json::Value parseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        return Json::Value();
    }
    return value;
}

// The value as one line of JSON, as a control request or a seeded page takes it.
inline std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

} // namespace nuvtest
