/*
 * Writes stored objects as generic XML and reads such XML back into object trees. Writing passes
 * over an object's members twice, attributes first and content second, and descends into nested
 * objects through writeGenericXml. Reading runs from text or file through readXmlDocument down the
 * element tree in readGenericElement, where storeElement puts a finished child into its parent.
 * The inputEnded flag, passed by reference through the recursion, turns broken or too deeply
 * nested input into a null result, and finishDocument then checks what follows the root.
 */
#include "chintentxml.h"

#include "cboundedfile.h"
#include "chintentjson.h"

#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Writer and reader share these suffixes, so both must change together: attribute id with value 7
// is held as member id__attr with text "7".
const QString kAttrSuffix = QStringLiteral("__attr");
const QString kValueSuffix = QStringLiteral("__value");

QString scalarText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
        return CHIntentJson::formatDouble(value.toDouble());
    default:
        return value.toString();
    }
}

// Writes one sibling element per item, so the numbers 1 and 2 under n become two n elements. The
// generic reader brings them back as the texts "1" and "2", a single item comes back as a plain
// text member, and an empty list leaves no trace.
template <typename List> void writeItems(QXmlStreamWriter& writer, const QString& name, const List& items)
{
    for (const auto& item : items) {
        writer.writeTextElement(name, scalarText(QVariant::fromValue(item)));
    }
}

void writeGenericMember(QXmlStreamWriter& writer, const QString& name, const QVariant& value)
{
    const int type = value.userType();
    switch (type) {
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
        writer.writeTextElement(name, scalarText(value));
        return;
    case QMetaType::QString:
        // This text belongs to the element already open, so it is written without a tag of its
        // own.
        if (name.contains(kValueSuffix)) {
            writer.writeCharacters(value.toString());
        } else {
            writer.writeTextElement(name, value.toString());
        }
        return;
    case QMetaType::QStringList:
        for (const QString& item : value.toStringList()) {
            writer.writeStartElement(name);
            writer.writeCDATA(item);
            writer.writeEndElement();
        }
        return;
    default:
        break;
    }
    // These type ids come from function calls instead of enum constants, hence the if chain after
    // the switch. A value of a type not listed here writes nothing.
    if (type == CHIntent::intListTypeId()) {
        writeItems(writer, name, value.value<IntList>());
    } else if (type == CHIntent::doubleListTypeId()) {
        writeItems(writer, name, value.value<DoubleList>());
    } else if (type == CHIntent::boolListTypeId()) {
        writeItems(writer, name, value.value<BoolList>());
    } else if (type == CHIntent::hIntentListTypeId()) {
        for (const HSharedPtr& item : value.value<HIntentList>()) {
            if (!item.isNull()) {
                CHIntentXml::writeGenericXml(*item, writer, name);
            }
        }
    } else if (type == CHIntent::hSharedPtrTypeId()) {
        const HSharedPtr object = value.value<HSharedPtr>();
        if (!object.isNull()) {
            CHIntentXml::writeGenericXml(*object, writer, name);
        }
    }
}

// Reads up to the matching end tag; the reader must stand on the start tag. The object is created
// only when a child or an attribute needs it, so a plain leaf keeps it null and its text goes to
// the parent as a string.
HSharedPtr readGenericElement(QXmlStreamReader& reader, const QString& name, const HSharedPtr& parent, bool& inputEnded,
                              int depth)
{
    // Copied before the first readNext, because the reader drops the attributes when it moves to
    // another token.
    const QXmlStreamAttributes attributes = reader.attributes();
    QString text;
    HSharedPtr object;
    for (;;) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (object.isNull()) {
                object.reset(new CHIntent(name));
            }
            // Each level is a stack frame: a hostile nesting must not exhaust the stack.
            if (depth + 1 >= CHIntentXml::kMaxDepth) {
                // The root has depth 0, so 256 nested levels are read and a 257th stops here.
                // Setting inputEnded makes every caller up the recursion return null too.
                inputEnded = true;
                return HSharedPtr();
            }
            // The result can be ignored: the child has already stored itself in object.
            readGenericElement(reader, reader.name().toString(), object, inputEnded, depth + 1);
            if (inputEnded) {
                return HSharedPtr();
            }
            break;
        case QXmlStreamReader::Characters:
            // The reader may deliver one text in several pieces, for example around a comment or a
            // CDATA section, so they are joined.
            text += reader.text();
            break;
        case QXmlStreamReader::EndElement:
            if (!attributes.isEmpty()) {
                if (object.isNull()) {
                    object.reset(new CHIntent(name));
                }
                // An element a with attribute x="1" and text 5 becomes an object with x__attr "1"
                // and a__value "5"; without text, only x__attr is set.
                for (const QXmlStreamAttribute& attribute : attributes) {
                    object->setString(attribute.name().toString() + kAttrSuffix, attribute.value().toString());
                }
                if (!text.isEmpty()) {
                    object->setString(name + kValueSuffix, text);
                }
            }
            if (!parent.isNull()) {
                CHIntentXml::storeElement(parent, name, object, text, true);
            } else if (object.isNull()) {
                // A root that is a bare leaf has no parent to hold its text, so a wrapper object
                // is made: root n with text 5 gives an object with member n = "5".
                object.reset(new CHIntent(QStringLiteral("anonymous")));
                object->setString(name, text);
            }
            return object;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            inputEnded = true;
            return HSharedPtr();
        default:
            break; // comments, processing instructions
        }
    }
}

} // namespace

// The current token is tested before moving, so a reader already on the wanted token stays there.
bool CHIntentXml::advanceTo(QXmlStreamReader& reader, int tokenType)
{
    while (reader.tokenType() != tokenType) {
        if (reader.atEnd() || reader.hasError()) {
            return false;
        }
        reader.readNext();
    }
    return true;
}

bool CHIntentXml::toStartElement(QXmlStreamReader& reader)
{
    return advanceTo(reader, QXmlStreamReader::StartElement);
}

// The parent's current member type decides the outcome. With repeated, three leaves a holding 1, 2
// and 3 first give the text "1", then the list "1", "2", and then "3" is appended.
bool CHIntentXml::storeElement(const HSharedPtr& parent, const QString& name, const HSharedPtr& object,
                               const QString& text, bool repeated)
{
    bool found = false;
    const int type = parent->memberType(name);
    if (type == 0) {
        return object.isNull() ? parent->setString(name, text) : parent->setObject(name, object, false);
    }
    if (type == QMetaType::QString) {
        if (!repeated) {
            return parent->setString(name, text);
        }
        // The first text must be fetched before the member is removed, or it would be lost when
        // the list takes its place.
        const QString first = parent->getString(name, found);
        parent->removeMember(name);
        return parent->setStringList(name, QStringList{first, text});
    }
    if (type == QMetaType::QStringList) {
        return repeated ? parent->appendToStringList(name, text) : parent->setStringList(name, QStringList{text});
    }
    if (type == CHIntent::hSharedPtrTypeId()) {
        if (!repeated) {
            // An element without an object leaves the existing object in place and still counts as
            // success.
            return object.isNull() || parent->setObject(name, object, false);
        }
        // The second sibling turns the single object into a list that starts with the earlier one,
        // which keeps document order.
        HIntentList list{parent->getObject(name, found)};
        if (!object.isNull()) {
            list.append(object);
        }
        parent->removeMember(name);
        return parent->setObjectList(name, list, false);
    }
    if (type == CHIntent::hIntentListTypeId()) {
        if (object.isNull()) {
            return true;
        }
        return repeated ? parent->appendToObjectList(name, object, false)
                        : parent->setObjectList(name, HIntentList{object}, false);
    }
    return false;
}

QString CHIntentXml::toXmlString(const CHIntent& object, bool generic)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    if (generic) {
        writeGenericXml(object, writer, QString());
    } else {
        toXml(object, writer);
    }
    return text;
}

QString CHIntentXml::toXmlString(const HSharedPtr& object, bool generic)
{
    return object.isNull() ? QString() : toXmlString(*object, generic);
}

void CHIntentXml::writeGenericXml(const CHIntent& object, QXmlStreamWriter& writer, const QString& elementName)
{
    QString name = elementName.isEmpty() ? object.className() : elementName;
    writer.writeStartElement(name.isEmpty() ? QStringLiteral("anonymous") : name);
    const QStringList names = object.memberNames();
    // Attributes need a pass of their own, since the stream writer accepts them only directly
    // after the start tag, before any content.
    for (const QString& member : names) {
        if (member.contains(kAttrSuffix)) {
            writer.writeAttribute(QString(member).remove(kAttrSuffix), scalarText(*object.findMember(member)));
        }
    }
    for (const QString& member : names) {
        if (!member.contains(kAttrSuffix) && !CHIntent::isStandardMember(member)) {
            writeGenericMember(writer, member, *object.findMember(member));
        }
    }
    writer.writeEndElement();
}

HSharedPtr CHIntentXml::finishDocument(QXmlStreamReader& reader, const HSharedPtr& root, bool inputEnded)
{
    // The flag is tested as well as the reader's error, because the depth limit stops reading
    // without raising a reader error.
    if (inputEnded || reader.hasError()) {
        return HSharedPtr();
    }
    // Whatever follows the root must still be well formed.
    while (!reader.atEnd()) {
        reader.readNext();
    }
    return reader.hasError() ? HSharedPtr() : root;
}

HSharedPtr CHIntentXml::readXmlDocument(QXmlStreamReader& reader, bool generic)
{
    // The reader must be fresh: one that is already past the start of its document would run to
    // the end here and give null.
    if (!advanceTo(reader, QXmlStreamReader::StartDocument)) {
        return HSharedPtr();
    }
    bool inputEnded = false;
    const HSharedPtr root =
        generic ? readGenericXml(reader, QString(), HSharedPtr(), inputEnded) : fromXml(reader, QString(), inputEnded);
    return finishDocument(reader, root, inputEnded);
}

HSharedPtr CHIntentXml::readXmlFile(const QString& path)
{
    QString refusal;
    return readXmlFile(path, refusal);
}

HSharedPtr CHIntentXml::readXmlFile(const QString& path, QString& refusal)
{
    // An empty path returns without touching refusal, so a caller that reuses the string keeps its
    // earlier text.
    if (path.isEmpty()) {
        return HSharedPtr();
    }
    // The bytes as they are: the reader normalises line ends itself, and a translation
    // would damage documents in a 16-bit encoding.
    std::string bytes;
    std::string why;
    const CBoundedFile::Outcome outcome =
        CBoundedFile::read(QFile::encodeName(path).toStdString(), CBoundedFile::kOutsideFileMost, bytes, why);
    if (outcome != CBoundedFile::Outcome::Done) {
        refusal = QString::fromStdString(why);
        return HSharedPtr();
    }
    // fromRawData does not copy, so bytes must outlive the reader and stay unchanged while it
    // parses.
    QXmlStreamReader reader(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())));
    return readXmlDocument(reader, true);
}

HSharedPtr CHIntentXml::parseGenericXml(const QString& text)
{
    if (text.isEmpty()) {
        return HSharedPtr();
    }
    QXmlStreamReader reader(text);
    return readXmlDocument(reader, true);
}

HSharedPtr CHIntentXml::readGenericXml(QXmlStreamReader& reader, const QString& elementName, const HSharedPtr& parent,
                                       bool& inputEnded)
{
    QString name = elementName;
    if (name.isEmpty()) {
        if (!toStartElement(reader)) {
            inputEnded = true;
            return HSharedPtr();
        }
        name = reader.name().toString();
    }
    // Depth starts at 0 on each call, so a caller entering at an inner element gets the full
    // nesting limit from there.
    return readGenericElement(reader, name, parent, inputEnded, 0);
}
