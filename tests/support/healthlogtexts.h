#pragma once

#include <QByteArray>

#include <json/json.h>

#include <string>

// Header only: for the test programs that link JsonCpp themselves.
namespace nuvtest {

// The texts of the health log's records (the simulator's "healthlog" answer), joined in
// the order they came. A long text comes in pieces of consecutive records, and a line may
// straddle two of them wherever the cut falls, so a case looks for a text here rather
// than in one record. A record's text ends in a NUL, after the NUL that ends its
// installation id.
inline std::string healthLogTexts(const Json::Value& log)
{
    QByteArray joined;
    for (const Json::Value& record : log["records"]) {
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(record["base64"].asString()));
        const int end = bytes.lastIndexOf('\0');
        const int start = end > 0 ? bytes.lastIndexOf('\0', end - 1) + 1 : -1;
        if (start > 0) {
            joined += bytes.mid(start, end - start);
        }
    }
    return joined.toStdString();
}

} // namespace nuvtest
