#pragma once

#include "chintent.h"

#include <QString>

namespace Json {
class Value;
}

// The JSON text of stored objects: the form of the namespace documents and of the bodies
// exchanged with the controller. It carries member names and values only (no class name,
// no type tag, no standard members), so the reader picks each member's type from the kind
// of JSON value and names the objects it builds after the member that holds them.
class CHIntentJson
{
public:
    CHIntentJson() = delete;

    // Compact JSON object text of the object and everything below it; a null object
    // gives "{}".
    static QString toJson(const CHIntent& object);
    static QString toJson(const HSharedPtr& object);

    // The escaping of every string value: \\ \" \n \r \t \b \f, and \u00XX for every other
    // control character (U+0000 to U+001F), which JSON does not allow as it stands.
    static QString escapeJsonString(const QString& text);

    // A double in the shortest "%g" form (at least six significant digits) that reads back
    // as the same value; "null" for a value that is not finite.
    static QString formatDouble(double value);

    // Parses with the library's default, non-strict reader (comments allowed). False on a
    // syntax error.
    static bool parseJsonText(const QString& text, Json::Value& root);

    // Object tree of class "anonymous"; null for empty text, a syntax error, a top-level
    // value that is not an object, or an object without members. Never throws: a member
    // no stored object can hold (an array holding an array) is left out with one log line.
    static HSharedPtr parseJson(const QString& text);

    // The same conversion on an already parsed value; null unless it is an object.
    // complete, when given, tells whether every member could be held.
    static HSharedPtr fromJsonValue(const Json::Value& value, bool* complete = nullptr);
};
