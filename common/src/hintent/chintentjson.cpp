/*
 * Converts stored object trees to compact JSON text and back. Writing walks the tree recursively
 * and appends to one QString, with writeValue and writeObject calling each other; a writer that
 * has nothing to add returns false, and its caller takes back the comma or name already put there.
 * Reading lets JsonCpp parse the text into a Json::Value, from which one TreeReader fills objects
 * obtained from the registry. Standard members are not written, and a JSON null is held as the
 * text "null".
 */
#include "chintentjson.h"

#include "chintentregistry.h"
#include "clogger.h"

#include <json/reader.h>
#include <json/value.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace {

void writeObject(const CHIntent& object, QString& out);

void writeString(const QString& text, QString& out)
{
    out += QLatin1Char('"');
    out += CHIntentJson::escapeJsonString(text);
    out += QLatin1Char('"');
}

// writeItem appends one item and returns true, or returns false to have it skipped.
template <typename List, typename WriteItem> void writeArray(const List& list, QString& out, WriteItem writeItem)
{
    out += QLatin1Char('[');
    bool first = true;
    for (const auto& item : list) {
        // Taken before the comma, so a skipped item loses its separator too: "[{}," is cut back to
        // "[{}". A skipped first item leaves first set, so the next one gets no leading comma.
        const int before = out.size();
        if (!first) {
            out += QLatin1Char(',');
        }
        if (writeItem(item)) {
            first = false;
        } else {
            out.truncate(before);
        }
    }
    out += QLatin1Char(']');
}

// Appends the member's JSON value; false (and nothing appended) when the member is left out.
bool writeValue(const QVariant& value, QString& out)
{
    const int type = value.userType();
    switch (type) {
    case QMetaType::LongLong:
        out += QString::number(value.toLongLong());
        return true;
    case QMetaType::Bool:
        out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
        return true;
    case QMetaType::Double:
        out += CHIntentJson::formatDouble(value.toDouble());
        return true;
    case QMetaType::QString: {
        const QString text = value.toString();
        // Counterpart of the reader, which stores a JSON null as this text. Any casing matches, so
        // the text "NULL" is written as a bare null and comes back as "null".
        if (text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
            out += QLatin1String("null");
        } else {
            writeString(text, out);
        }
        return true;
    }
    // Items stay quoted even when they say "null": the reader drops bare nulls from arrays, which
    // would shorten the list.
    case QMetaType::QStringList:
        writeArray(value.toStringList(), out, [&out](const QString& item) {
            writeString(item, out);
            return true;
        });
        return true;
    default:
        break;
    }
    // The ids of the program-defined types are assigned at registration, so they cannot be case
    // labels and are compared one by one.
    if (type == CHIntent::intListTypeId()) {
        writeArray(value.value<IntList>(), out, [&out](qlonglong item) {
            out += QString::number(item);
            return true;
        });
        return true;
    }
    if (type == CHIntent::doubleListTypeId()) {
        writeArray(value.value<DoubleList>(), out, [&out](double item) {
            out += CHIntentJson::formatDouble(item);
            return true;
        });
        return true;
    }
    if (type == CHIntent::boolListTypeId()) {
        writeArray(value.value<BoolList>(), out, [&out](bool item) {
            out += item ? QLatin1String("true") : QLatin1String("false");
            return true;
        });
        return true;
    }
    if (type == CHIntent::hIntentListTypeId()) {
        writeArray(value.value<HIntentList>(), out, [&out](const HSharedPtr& item) {
            // Null items are dropped and not written as null, so later items move up one place.
            if (item.isNull()) {
                return false;
            }
            writeObject(*item, out);
            return true;
        });
        return true;
    }
    if (type == CHIntent::hSharedPtrTypeId()) {
        const HSharedPtr object = value.value<HSharedPtr>();
        if (object.isNull()) {
            return false;
        }
        writeObject(*object, out);
        return true;
    }
    // A variant of any other type, a plain int for example, has no JSON form here; its name is
    // dropped with it.
    return false;
}

void writeObject(const CHIntent& object, QString& out)
{
    out += QLatin1Char('{');
    bool first = true;
    for (const QString& name : object.memberNames()) {
        // Applies at each level of the tree, so the text carries neither row ids nor owner links
        // nor write times.
        if (CHIntent::isStandardMember(name)) {
            continue;
        }
        // The name and colon are out before writeValue can refuse, so the mark covers them as
        // well: {"a":1,"b": goes back to {"a":1.
        const int before = out.size();
        if (!first) {
            out += QLatin1Char(',');
        }
        // Names are escaped too: a name read from a foreign document must not break ours.
        writeString(name, out);
        out += QLatin1Char(':');
        if (writeValue(*object.findMember(name), out)) {
            first = false;
        } else {
            out.truncate(before);
        }
    }
    out += QLatin1Char('}');
}

// Takes the length from the two pointers, so a text with a zero character inside is kept whole. A
// value that is not a string gives a null QString.
QString fromUtf8(const Json::Value& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end) || begin == nullptr) {
        return QString();
    }
    return QString::fromUtf8(begin, static_cast<int>(end - begin));
}

// True when the number can be stored as a qlonglong. 9223372036854775807 passes and
// 9223372036854775808 does not; a real is refused even when it is whole, such as 2.0.
bool fitsLongLong(const Json::Value& value)
{
    return value.type() == Json::intValue ||
           (value.type() == Json::uintValue &&
            value.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<qlonglong>::max()));
}

// Builds the tree top-down: each object is stored in its holder first and filled there,
// since storing a finished subtree would copy it once per level above it.
class TreeReader
{
public:
    // Sets just the members the JSON names, so others keep the defaults their class gave them.
    // JsonCpp iterates an object sorted by key, so members new to the target are created in that
    // order, not in document order.
    void fill(CHIntent& target, const Json::Value& object)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            const Json::String key = it.name();
            setMember(target, QString::fromUtf8(key.data(), static_cast<int>(key.size())), *it);
        }
    }

    // False once a member could not be held and was left out.
    bool complete() const { return m_complete; }

private:
    void setMember(CHIntent& target, const QString& name, const Json::Value& value)
    {
        switch (value.type()) {
        case Json::nullValue:
            // Keeps the member present; writeValue turns this text into a bare null again.
            target.setString(name, QStringLiteral("null"));
            break;
        case Json::booleanValue:
            target.setBool(name, value.asBool());
            break;
        case Json::intValue:
        case Json::uintValue:
            if (fitsLongLong(value)) {
                target.setLongLong(name, static_cast<qlonglong>(value.asLargestInt()));
            } else {
                // Integers above the signed 64-bit range are kept as the nearest double, so low
                // digits may be lost.
                target.setDouble(name, value.asDouble());
            }
            break;
        case Json::realValue:
            target.setDouble(name, value.asDouble());
            break;
        case Json::stringValue:
            target.setString(name, fromUtf8(value));
            break;
        // The member's name is also the class name asked of the registry, which is how a nested
        // object gets its type.
        case Json::objectValue: {
            // A registered class that declares the member otherwise refuses the object.
            if (target.setObject(name, CHIntentRegistry::createInstance(name, true), false)) {
                bool found = false;
                // setObject stores a clone, so the instance passed in is not part of the tree. The
                // stored one has to be fetched and filled.
                const HSharedPtr stored = target.getObject(name, found);
                if (!stored.isNull()) {
                    fill(*stored, value);
                }
            }
            break;
        }
        case Json::arrayValue:
            setArrayMember(target, name, value);
            break;
        }
    }

    // An array of numbers becomes an IntList (every item an integer of the 64-bit range)
    // or a DoubleList. Otherwise objects and texts compete: booleans and numbers count as
    // texts, nulls are dropped, and the object list wins only when it holds more items.
    // An array holding an array has no member type: the member is left out.
    void setArrayMember(CHIntent& target, const QString& name, const Json::Value& array)
    {
        // Everything is collected in one pass because the list type is known only at the end. [1,
        // 2.5] becomes a DoubleList and [1, "a"] the texts "1" and "a". In [{}, "a"] the count is
        // one to one, so the text list wins and the object is dropped.
        int objects = 0;
        QStringList texts;
        IntList ints;
        DoubleList doubles;
        bool onlyNumbers = true;
        bool allIntegers = true;
        for (const Json::Value& item : array) {
            switch (item.type()) {
            // Leaves onlyNumbers alone, so [1, null, 2] still becomes the IntList 1, 2.
            case Json::nullValue:
                break;
            case Json::objectValue:
                onlyNumbers = false;
                ++objects;
                break;
            case Json::stringValue:
                onlyNumbers = false;
                texts.append(fromUtf8(item));
                break;
            case Json::booleanValue:
                onlyNumbers = false;
                texts.append(item.asBool() ? QStringLiteral("true") : QStringLiteral("false"));
                break;
            case Json::intValue:
            case Json::uintValue:
            case Json::realValue:
                // Gathered for integers too, since a later item may turn the whole array into a
                // DoubleList.
                doubles.append(item.asDouble());
                if (fitsLongLong(item)) {
                    ints.append(static_cast<qlonglong>(item.asLargestInt()));
                    texts.append(QString::number(ints.last()));
                } else {
                    allIntegers = false;
                    // An unsigned value beyond the signed range keeps its exact digits as text,
                    // where a double would round it.
                    texts.append(item.type() == Json::uintValue ? QString::number(item.asLargestUInt())
                                                                : CHIntentJson::formatDouble(item.asDouble()));
                }
                break;
            case Json::arrayValue:
                NUV_WARN(QStringLiteral("JSON member %1 holds an array of arrays, which no stored object can hold: "
                                        "it is left out")
                             .arg(name));
                m_complete = false;
                return;
            }
        }
        // An empty array, or one of nulls only, passes no number and no object, so it ends below
        // as an empty text list.
        if (onlyNumbers && !doubles.isEmpty()) {
            if (allIntegers) {
                target.setIntList(name, ints);
            } else {
                target.setDoubleList(name, doubles);
            }
        } else if (texts.size() < objects) {
            setObjectList(target, name, array, objects);
        } else {
            target.setStringList(name, texts);
        }
    }

    // Stores the right number of default instances first, then fills the stored clones in place.
    // The count must equal the object items in the array.
    void setObjectList(CHIntent& target, const QString& name, const Json::Value& array, int objects)
    {
        HIntentList fresh;
        for (int i = 0; i < objects; ++i) {
            fresh.append(CHIntentRegistry::createInstance(name, true));
        }
        if (!target.setObjectList(name, fresh, false)) {
            return;
        }
        bool found = false;
        // The list is a copy, but its pointers lead to the stored objects, so filling them changes
        // the tree.
        const HIntentList stored = target.getObjectList(name, found);
        int next = 0;
        for (const Json::Value& item : array) {
            // next moves on object items only: in [{"a":1}, "x", {"a":2}] the text is passed over
            // and the objects fill slots 0 and 1.
            if (item.type() == Json::objectValue && next < stored.size() && !stored.at(next).isNull()) {
                fill(*stored.at(next++), item);
            }
        }
    }

    // One reader serves the whole tree, so an array of arrays at any depth clears this for the
    // root.
    bool m_complete = true;
};

} // namespace

QString CHIntentJson::toJson(const CHIntent& object)
{
    QString out;
    writeObject(object, out);
    return out;
}

// A null pointer gives the empty object, which parseJson in turn reads as a null pointer.
QString CHIntentJson::toJson(const HSharedPtr& object)
{
    return object.isNull() ? QStringLiteral("{}") : toJson(*object);
}

// Returns the text without surrounding quotes; writeString adds them. Characters outside ASCII
// pass through unchanged.
QString CHIntentJson::escapeJsonString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            // Every other control character is no JSON inside a string as it stands.
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
            break;
        }
    }
    return out;
}

// Gives the shortest text, from 6 digits up, that reads back as the same double. 0.1 is done at 6;
// 1234567 rounds to 1.23457e+06 there and needs 7. A whole value such as 2.0 gives "2", which
// parses as an integer.
QString CHIntentJson::formatDouble(double value)
{
    // JSON has no infinity or NaN.
    if (!std::isfinite(value)) {
        return QStringLiteral("null");
    }
    // "-0" would read back as the integer 0 and be written as "0": a stored document
    // must read back to the text it was written as.
    if (value == 0) {
        return QStringLiteral("0");
    }
    char buffer[64];
    std::to_chars_result written{};
    // 17 significant digits identify any double, so the last pass succeeds at the latest. to_chars
    // ignores the locale, so the decimal separator is always a point.
    for (int precision = 6; precision <= 17; ++precision) {
        written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
        double back = 0;
        std::from_chars(buffer, written.ptr, back);
        if (back == value) {
            break;
        }
    }
    return QString::fromLatin1(buffer, static_cast<int>(written.ptr - buffer));
}

// Use root only when this returns true. The parser's error text is discarded.
bool CHIntentJson::parseJsonText(const QString& text, Json::Value& root)
{
    const QByteArray utf8 = text.toUtf8();
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::String errors;
    try {
        return reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors);
    } catch (const std::exception&) {
        return false; // nesting beyond the reader's depth limit
    }
}

// Empty text, a syntax error, a root that is not an object and "{}" all give a null pointer, and
// the caller cannot tell them apart. fromJsonValue differs: it turns an empty object into a fresh
// instance.
HSharedPtr CHIntentJson::parseJson(const QString& text)
{
    if (text.isEmpty()) {
        return HSharedPtr();
    }
    Json::Value root;
    if (!parseJsonText(text, root) || root.type() != Json::objectValue || root.empty()) {
        return HSharedPtr();
    }
    return fromJsonValue(root);
}

HSharedPtr CHIntentJson::fromJsonValue(const Json::Value& value, bool* complete)
{
    // Set before the type check, so a value that is not an object gives a null pointer with
    // complete true; callers need to look at both.
    if (complete != nullptr) {
        *complete = true;
    }
    if (value.type() != Json::objectValue) {
        return HSharedPtr();
    }
    // The root has no member name to choose a class by, so this fixed one is used.
    HSharedPtr result = CHIntentRegistry::createInstance(QStringLiteral("anonymous"), true);
    TreeReader reader;
    reader.fill(*result, value);
    if (complete != nullptr) {
        *complete = reader.complete();
    }
    return result;
}
