/*
 * Turns CHIntent trees into typed XML and back, and reads plain element XML into registered
 * classes. In the typed form toXml and writeTypedMember call each other down the tree;
 * readTypedObject does the same with the list and nested-member readers, chosen by the Type word.
 * In the element form ClassReader recurses, and the type of the parent's member decides how text
 * converts. The readers share one forward-only stream, so a child must be read through to its end
 * tag before the next is sought. Broken input and too deep nesting are both reported upwards
 * through inputEnded or a false result.
 */
#include "chintentxml.h"

#include "chintentjson.h"
#include "chintentregistry.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

const QString kObjectElement = QStringLiteral("CHIntent");
const QString kMemberElement = QStringLiteral("Member");

// A number is true only above zero: "2" gives true, "0" and "-1" give false. Other text is true
// only as "true" in any case, which covers both the "True" of scalar members and the "true" of
// list items that writeTypedMember writes. Empty text gives false.
bool boolFromText(const QString& text)
{
    bool isNumber = false;
    const qlonglong number = text.toLongLong(&isNumber);
    return isNumber ? number > 0 : text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// The reading side compares against the same words in setScalar, listItemName and readTypedObject,
// so a word changed here alone makes its members unreadable.
QString typeWordOf(int type)
{
    switch (type) {
    case QMetaType::LongLong:
        return QStringLiteral("LongLong");
    case QMetaType::Bool:
        return QStringLiteral("Bool");
    case QMetaType::Double:
        return QStringLiteral("Double");
    case QMetaType::QString:
        return QStringLiteral("String");
    case QMetaType::QStringList:
        return QStringLiteral("StringList");
    default:
        break;
    }
    if (type == CHIntent::intListTypeId()) {
        return QStringLiteral("IntList");
    }
    if (type == CHIntent::doubleListTypeId()) {
        return QStringLiteral("DoubleList");
    }
    if (type == CHIntent::boolListTypeId()) {
        return QStringLiteral("BoolList");
    }
    if (type == CHIntent::hIntentListTypeId()) {
        return QStringLiteral("HIntentList");
    }
    if (type == CHIntent::hSharedPtrTypeId()) {
        return kObjectElement;
    }
    // For an empty word writeTypedMember leaves out Type and content. On reading, setScalar
    // matches no word for such a Member and stores nothing.
    return QString();
}

void writeTypedMember(QXmlStreamWriter& writer, const QString& name, const QVariant& value)
{
    writer.writeStartElement(kMemberElement);
    writer.writeAttribute(QStringLiteral("Name"), name);
    const int type = value.userType();
    const QString word = typeWordOf(type);
    if (!word.isEmpty()) {
        writer.writeAttribute(QStringLiteral("Type"), word);
    }
    if (type == QMetaType::LongLong) {
        writer.writeCharacters(QString::number(value.toLongLong()));
    } else if (type == QMetaType::Bool) {
        writer.writeCharacters(value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    } else if (type == QMetaType::Double) {
        writer.writeCharacters(CHIntentJson::formatDouble(value.toDouble()));
    } else if (type == QMetaType::QString) {
        // CDATA keeps characters such as < and & as they are; the writer splits the section where
        // the text itself contains "]]>".
        writer.writeCDATA(value.toString());
    } else if (type == QMetaType::QStringList) {
        for (const QString& item : value.toStringList()) {
            writer.writeStartElement(QStringLiteral("string"));
            writer.writeCDATA(item);
            writer.writeEndElement();
        }
    } else if (type == CHIntent::intListTypeId()) {
        for (qlonglong item : value.value<IntList>()) {
            writer.writeTextElement(QStringLiteral("qlonglong"), QString::number(item));
        }
    } else if (type == CHIntent::doubleListTypeId()) {
        for (double item : value.value<DoubleList>()) {
            writer.writeTextElement(QStringLiteral("double"), CHIntentJson::formatDouble(item));
        }
    } else if (type == CHIntent::boolListTypeId()) {
        for (bool item : value.value<BoolList>()) {
            writer.writeTextElement(QStringLiteral("bool"), item ? QStringLiteral("true") : QStringLiteral("false"));
        }
    } else if (type == CHIntent::hIntentListTypeId()) {
        // Null entries are left out without a mark, so a list of three with one null reads back as
        // two objects.
        for (const HSharedPtr& item : value.value<HIntentList>()) {
            if (!item.isNull()) {
                CHIntentXml::toXml(*item, writer);
            }
        }
    } else if (type == CHIntent::hSharedPtrTypeId()) {
        const HSharedPtr object = value.value<HSharedPtr>();
        // A null pointer leaves an empty Member of Type CHIntent; readNestedMember finds no child
        // in it and sets nothing.
        if (!object.isNull()) {
            CHIntentXml::toXml(*object, writer);
        }
    }
    writer.writeEndElement();
}

// Reads to the end tag of the element the reader stands on; false when the input breaks.
bool skipElement(QXmlStreamReader& reader, bool& inputEnded)
{
    reader.skipCurrentElement();
    if (reader.hasError()) {
        inputEnded = true;
        return false;
    }
    return true;
}

// The text of a Member or item element; false when the input breaks inside it.
bool elementText(QXmlStreamReader& reader, QString& text, bool& inputEnded)
{
    // Child elements are dropped rather than treated as an error: "a<b>x</b>c" gives "ac". The
    // reader then stands on the element's own end tag, as nextChildElement needs.
    text = reader.readElementText(QXmlStreamReader::SkipChildElements);
    if (reader.hasError()) {
        inputEnded = true;
        return false;
    }
    return true;
}

// Moves to the next child element of the element being read: false at its end tag,
// or with inputEnded set when the input breaks first.
bool nextChildElement(QXmlStreamReader& reader, bool& inputEnded)
{
    for (;;) {
        // Relies on the previous child having been read to its end tag. Otherwise that tag would
        // be taken for the parent's, and the remaining siblings would be lost. Text and comments
        // between children are passed over.
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            return true;
        }
        if (token == QXmlStreamReader::EndElement) {
            return false;
        }
        // After an error readNext keeps returning Invalid, so without this exit the loop would not
        // end.
        if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument) {
            inputEnded = true;
            return false;
        }
    }
}

// Declared ahead because the list and nested-member readers call it and it calls them.
HSharedPtr readTypedObject(QXmlStreamReader& reader, const QString& name, bool& inputEnded, int depth);

// The element of one item of a list member, in lower case.
QString listItemName(const QString& typeWord)
{
    // readTypedObject also uses an empty answer to tell scalars from lists, so a list type without
    // an entry here would have its Member read as a single text.
    static const QHash<QString, QString> names = {
        {QStringLiteral("StringList"), QStringLiteral("string")},
        {QStringLiteral("IntList"), QStringLiteral("qlonglong")},
        {QStringLiteral("DoubleList"), QStringLiteral("double")},
        {QStringLiteral("BoolList"), QStringLiteral("bool")},
        {QStringLiteral("HIntentList"), QStringLiteral("chintent")},
    };
    return names.value(typeWord);
}

// Collects the items first and stores them once at the end, so input that breaks midway leaves the
// member untouched. With a null object the items are still read, to bring the reader to the end
// tag.
void readTypedList(QXmlStreamReader& reader, const QString& typeWord, const QString& memberName,
                   const HSharedPtr& object, bool& inputEnded, int depth)
{
    const QString itemName = listItemName(typeWord);
    QStringList texts;
    IntList ints;
    DoubleList doubles;
    BoolList bools;
    HIntentList objects;
    while (nextChildElement(reader, inputEnded)) {
        // Case is ignored. For an unknown type word itemName is empty, which no element name
        // equals, so all children are skipped and nothing is stored.
        if (reader.name().toString().toLower() != itemName) {
            if (!skipElement(reader, inputEnded)) {
                return;
            }
            continue;
        }
        if (typeWord == QLatin1String("HIntentList")) {
            // The name is passed on as written, and readTypedObject wants exactly "CHIntent": an
            // item spelled "chintent" passes the test above but comes back null and is not added.
            const HSharedPtr child = readTypedObject(reader, reader.name().toString(), inputEnded, depth + 1);
            if (inputEnded) {
                return;
            }
            if (!child.isNull()) {
                objects.append(child);
            }
            continue;
        }
        QString text;
        if (!elementText(reader, text, inputEnded)) {
            return;
        }
        bool ok = true;
        if (typeWord == QLatin1String("StringList")) {
            texts.append(text);
        } else if (typeWord == QLatin1String("IntList")) {
            const qlonglong value = text.toLongLong(&ok);
            // An item that does not parse is dropped without ending the list: "1", "x", "3" gives
            // 1 and 3.
            if (ok) {
                ints.append(value);
            }
        } else if (typeWord == QLatin1String("DoubleList")) {
            const double value = text.toDouble(&ok);
            if (ok) {
                doubles.append(value);
            }
        } else {
            bools.append(boolFromText(text));
        }
    }
    if (inputEnded || object.isNull()) {
        return;
    }
    // A list without items still reaches its setter, so an empty Member sets an empty list rather
    // than leaving the member alone.
    if (typeWord == QLatin1String("StringList")) {
        object->setStringList(memberName, texts);
    } else if (typeWord == QLatin1String("IntList")) {
        object->setIntList(memberName, ints);
    } else if (typeWord == QLatin1String("DoubleList")) {
        object->setDoubleList(memberName, doubles);
    } else if (typeWord == QLatin1String("BoolList")) {
        object->setBoolList(memberName, bools);
    } else if (typeWord == QLatin1String("HIntentList")) {
        object->setObjectList(memberName, objects, false);
    }
}

// A nested-object member: its object is the CHIntent element inside the Member element.
// Reading stays within the Member, so an empty one cannot swallow its next sibling.
void readNestedMember(QXmlStreamReader& reader, const QString& memberName, const HSharedPtr& object, bool& inputEnded,
                      int depth)
{
    bool taken = false;
    while (nextChildElement(reader, inputEnded)) {
        if (taken) {
            if (!skipElement(reader, inputEnded)) {
                return;
            }
            continue;
        }
        // The first child uses up the member whatever it turns out to be: if it has CType "NULL"
        // or another element name, the member stays unset even when a good object follows.
        taken = true;
        const HSharedPtr child = readTypedObject(reader, reader.name().toString(), inputEnded, depth + 1);
        if (inputEnded) {
            return;
        }
        if (!object.isNull() && !child.isNull()) {
            object->setObject(memberName, child, false);
        }
    }
}

// The object must not be null; the caller tests that. A number that does not parse leaves the
// member as it was, and so does an unknown or absent type word.
void setScalar(const HSharedPtr& object, const QString& name, const QString& typeWord, const QString& text)
{
    bool ok = false;
    if (typeWord == QLatin1String("Bool")) {
        object->setBool(name, boolFromText(text));
    } else if (typeWord == QLatin1String("Double")) {
        const double value = text.toDouble(&ok);
        if (ok) {
            object->setDouble(name, value);
        }
    } else if (typeWord == QLatin1String("LongLong")) {
        const qlonglong value = text.toLongLong(&ok);
        if (ok) {
            object->setLongLong(name, value);
        }
    } else if (typeWord == QLatin1String("String")) {
        object->setString(name, text);
    }
}

HSharedPtr readTypedObject(QXmlStreamReader& reader, const QString& name, bool& inputEnded, int depth)
{
    // Levels 0 to kMaxDepth - 1 are read. A deeper one ends the whole reading as broken input
    // would, which bounds the recursion.
    if (depth >= CHIntentXml::kMaxDepth) {
        inputEnded = true;
        return HSharedPtr();
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    // A missing CType counts as "NULL", so both spellings give a null object without touching the
    // registry.
    const QString className = attributes.hasAttribute(QLatin1String("CType"))
                                  ? attributes.value(QLatin1String("CType")).toString()
                                  : QStringLiteral("NULL");
    if (className == QLatin1String("NULL")) {
        // Read over its content, so that it cannot leak into the enclosing object.
        skipElement(reader, inputEnded);
        return HSharedPtr();
    }
    // An element of another name gets no object, yet its members are still read through so that
    // the reader ends on the right tag; the setters are then passed over.
    const HSharedPtr object = name == kObjectElement ? CHIntentRegistry::createInstance(className, true) : HSharedPtr();
    while (nextChildElement(reader, inputEnded)) {
        // Name and type are copied into strings before the content is read, because the reader's
        // attributes change with the next token.
        const QXmlStreamAttributes memberAttributes = reader.attributes();
        const QString memberName = memberAttributes.value(QLatin1String("Name")).toString();
        const QString typeWord = memberAttributes.value(QLatin1String("Type")).toString();
        const bool isMember = reader.name() == kMemberElement;
        // Tested before the element's name, so an element with Type "CHIntent" is read as a nested
        // member even when it is not called Member.
        if (typeWord == kObjectElement) {
            readNestedMember(reader, memberName, object, inputEnded, depth);
        } else if (isMember && !listItemName(typeWord).isEmpty()) {
            readTypedList(reader, typeWord, memberName, object, inputEnded, depth);
        } else if (isMember) {
            QString text;
            if (elementText(reader, text, inputEnded) && !object.isNull()) {
                setScalar(object, memberName, typeWord, text);
            }
        } else {
            skipElement(reader, inputEnded);
        }
        // The calls above report a break only through inputEnded, so this one test covers them.
        // The object returned then holds just the members read before the break; callers must look
        // at inputEnded before using it.
        if (inputEnded) {
            return object;
        }
    }
    return object;
}

// The element form read into registered classes. Members a class declares take the
// first value read for them; only a repeated element turns a member into a list.
class ClassReader
{
public:
    explicit ClassReader(QXmlStreamReader& reader) : m_reader(reader) {}

    // Reads the element the reader stands on; object is null for an element without children.
    bool readElement(const QString& name, HSharedPtr& object, QString& text, int depth)
    {
        QSet<QString> stored; // members of object set from this element's children
        for (;;) {
            switch (m_reader.readNext()) {
            case QXmlStreamReader::StartElement: {
                // The element name serves as the class name here, where the typed form takes it
                // from CType. Waiting for the first child keeps a leaf null, with its text as the
                // value.
                if (object.isNull()) {
                    object = CHIntentRegistry::createInstance(name, true);
                }
                // The same limit as in readTypedObject, tested before descending: the refused
                // child would stand at depth + 1.
                if (depth + 1 >= CHIntentXml::kMaxDepth) {
                    return false;
                }
                const QString childName = m_reader.name().toString();
                HSharedPtr child;
                QString childText;
                if (!readElement(childName, child, childText, depth + 1)) {
                    return false;
                }
                // The lookup must come before the insert, or the first occurrence would already
                // count as repeated. For an int list member, <n>1</n><n>2</n> first sets the list
                // to 1 and then appends 2.
                store(object, childName, child, childText, stored.contains(childName));
                stored.insert(childName);
                break;
            }
            case QXmlStreamReader::Characters:
                // Text can arrive in pieces and is joined: "1<!-- -->2" gives "12". In an element
                // with children this also gathers the whitespace between them.
                text += m_reader.text();
                break;
            // The recursive calls have consumed the children's end tags, so this one belongs to
            // the element itself.
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Invalid:
            case QXmlStreamReader::EndDocument:
                return false;
            default:
                break;
            }
        }
    }

    // Converts by the type the parent reports for the member, since the element form carries no
    // type words. The parent must not be null. For Bool, Double and LongLong repeated is not
    // consulted: each occurrence sets the member again. Numbers that do not parse are ignored.
    static void store(const HSharedPtr& parent, const QString& name, const HSharedPtr& object, const QString& text,
                      bool repeated)
    {
        bool ok = false;
        const int type = parent->memberType(name);
        if (type == QMetaType::Bool) {
            parent->setBool(name, boolFromText(text));
        } else if (type == QMetaType::Double) {
            const double value = text.toDouble(&ok);
            if (ok) {
                parent->setDouble(name, value);
            }
        } else if (type == QMetaType::LongLong) {
            const qlonglong value = text.toLongLong(&ok);
            if (ok) {
                parent->setLongLong(name, value);
            }
        } else if (type == CHIntent::intListTypeId()) {
            const qlonglong value = text.toLongLong(&ok);
            if (ok) {
                // The first value replaces what the list held, such as contents set when the
                // object was created; later ones extend it.
                repeated ? parent->appendToIntList(name, value) : parent->setIntList(name, IntList{value});
            }
        } else if (type == CHIntent::doubleListTypeId()) {
            const double value = text.toDouble(&ok);
            if (ok) {
                repeated ? parent->appendToDoubleList(name, value) : parent->setDoubleList(name, DoubleList{value});
            }
        } else if (type == CHIntent::boolListTypeId()) {
            const bool value = boolFromText(text);
            repeated ? parent->appendToBoolList(name, value) : parent->setBoolList(name, BoolList{value});
        } else {
            // Types not handled above, strings and objects among them, get both the child object
            // and its text passed on.
            CHIntentXml::storeElement(parent, name, object, text, repeated);
        }
    }

private:
    QXmlStreamReader& m_reader;
};

} // namespace

void CHIntentXml::toXml(const CHIntent& object, QXmlStreamWriter& writer)
{
    writer.writeStartElement(kObjectElement);
    writer.writeAttribute(QStringLiteral("CType"), object.className());
    for (const QString& member : object.memberNames()) {
        // The names come from memberNames of the same object, so the result of findMember is
        // dereferenced without a test.
        writeTypedMember(writer, member, *object.findMember(member));
    }
    writer.writeEndElement();
}

HSharedPtr CHIntentXml::parseTypedXml(const QString& text)
{
    // Whitespace alone counts as no document here, whereas parseXmlIntoClasses returns early only
    // for wholly empty text.
    if (text.trimmed().isEmpty()) {
        return HSharedPtr();
    }
    QXmlStreamReader reader(text);
    return readXmlDocument(reader, false);
}

// With an element name given, the reader must already stand on that start tag, because its
// attributes are read at once; with an empty name the next start element is sought. inputEnded is
// set but never cleared, so it must come in as false. When it is set, the object returned may be
// partly filled.
HSharedPtr CHIntentXml::fromXml(QXmlStreamReader& reader, const QString& elementName, bool& inputEnded)
{
    QString name = elementName;
    if (name.isEmpty()) {
        if (!toStartElement(reader)) {
            inputEnded = true;
            return HSharedPtr();
        }
        name = reader.name().toString();
    }
    return readTypedObject(reader, name, inputEnded, 0);
}

// The reader must stand on the start tag of the list. Counting begins at 0 here, so objects in the
// list are at depth 1.
void CHIntentXml::readTypedXmlList(QXmlStreamReader& reader, const QString& typeWord, const QString& /*elementName*/,
                                   const QString& memberName, const HSharedPtr& object, bool& inputEnded)
{
    readTypedList(reader, typeWord, memberName, object, inputEnded, 0);
}

HSharedPtr CHIntentXml::parseXmlIntoClasses(const QString& text)
{
    if (text.isEmpty()) {
        return HSharedPtr();
    }
    QXmlStreamReader reader(text);
    if (!advanceTo(reader, QXmlStreamReader::StartDocument)) {
        return HSharedPtr();
    }
    bool inputEnded = false;
    // The empty name makes the call find the root element itself, and the null parent makes a root
    // without children come back as an object too.
    const HSharedPtr root = readXmlIntoClasses(reader, QString(), HSharedPtr(), inputEnded);
    return finishDocument(reader, root, inputEnded);
}

HSharedPtr CHIntentXml::readXmlIntoClasses(QXmlStreamReader& reader, const QString& elementName,
                                           const HSharedPtr& parent, bool& inputEnded)
{
    QString name = elementName;
    if (name.isEmpty()) {
        if (!toStartElement(reader)) {
            inputEnded = true;
            return HSharedPtr();
        }
        name = reader.name().toString();
    }
    HSharedPtr object;
    QString text;
    // On failure the partly filled object is dropped and null returned, unlike in fromXml.
    if (!ClassReader(reader).readElement(name, object, text, 0)) {
        inputEnded = true;
        return HSharedPtr();
    }
    if (!parent.isNull()) {
        // Passing false means a list member of the parent is replaced by this one value, even if
        // earlier calls stored some. The object returned is null when the element had no children.
        ClassReader::store(parent, name, object, text, false);
    } else if (object.isNull()) {
        // A root without children has only text, so it is wrapped: <a>5</a> becomes an "anonymous"
        // object whose string member "a" is "5".
        object.reset(new CHIntent(QStringLiteral("anonymous")));
        object->setString(name, text);
    }
    return object;
}
