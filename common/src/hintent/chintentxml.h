#pragma once

#include "chintent.h"

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// The XML forms of stored objects.
//
// Generic form: any XML document as an object tree without a schema. An element with
// attributes or children is an object named after the element, a leaf is a text member
// of its parent; attribute a is the text member "a__attr", the character data of an
// element with attributes the member "<element>__value"; repeated siblings make a list.
// This is how the update manager's reports are read.
//
// Typed form: every member as a "Member" element naming its type, inside one "CHIntent"
// element per object, so that a tree (class names and standard members included) reads
// back as it was written. The element form can also be read into registered classes,
// converting each text to the type the class declares.
//
// Readers return null for input that is not well formed, ends before the root element
// closes, or nests deeper than kMaxDepth elements; nothing here logs.
class CHIntentXml
{
public:
    CHIntentXml() = delete;

    static constexpr int kMaxDepth = 256;

    // Document text without a declaration, indented by two spaces per level.
    static QString toXmlString(const CHIntent& object, bool generic);
    static QString toXmlString(const HSharedPtr& object, bool generic);

    // One object element; named elementName, or after the object's class when empty.
    static void writeGenericXml(const CHIntent& object, QXmlStreamWriter& writer, const QString& elementName);
    // One "CHIntent" element.
    static void toXml(const CHIntent& object, QXmlStreamWriter& writer);

    // The root element of the reader's document, in the generic or the typed form.
    static HSharedPtr readXmlDocument(QXmlStreamReader& reader, bool generic);
    // Generic form of a file; null for an empty path or a file that is missing or unreadable.
    // The file is outside input and read as CBoundedFile reads it: never through a link,
    // only a regular file, at most CBoundedFile::kOutsideFileMost bytes. refusal, when the
    // file is there and was not read, says why ("it is a link").
    static HSharedPtr readXmlFile(const QString& path);
    static HSharedPtr readXmlFile(const QString& path, QString& refusal);
    static HSharedPtr parseGenericXml(const QString& text);
    static HSharedPtr parseTypedXml(const QString& text);
    static HSharedPtr parseXmlIntoClasses(const QString& text);

    // Recursive workers. elementName is empty for the root, whose start tag is the next
    // one the reader meets; otherwise the reader stands on the element's start tag.
    // inputEnded is set when the input ends or breaks inside the element.
    static HSharedPtr readGenericXml(QXmlStreamReader& reader, const QString& elementName, const HSharedPtr& parent,
                                     bool& inputEnded);
    static HSharedPtr fromXml(QXmlStreamReader& reader, const QString& elementName, bool& inputEnded);
    // The items of one list Member element, set as member memberName of object (when not null).
    static void readTypedXmlList(QXmlStreamReader& reader, const QString& typeWord, const QString& elementName,
                                 const QString& memberName, const HSharedPtr& object, bool& inputEnded);
    // The element is stored in parent (when not null), replacing what parent held under
    // its name, so that a class's declared member takes the value read.
    static HSharedPtr readXmlIntoClasses(QXmlStreamReader& reader, const QString& elementName, const HSharedPtr& parent,
                                         bool& inputEnded);

    // Stores a completed element (object null for a leaf) under its name in parent: a
    // new member, or, once the name repeats, a list. Without repeated, the value replaces
    // what a member the parent already had holds. False for the scalar and number-list
    // types, which the readers convert themselves.
    static bool storeElement(const HSharedPtr& parent, const QString& name, const HSharedPtr& object,
                             const QString& text, bool repeated);

private:
    // Moves the reader on until it stands on a token of the type; false when the input
    // ends or breaks first.
    static bool advanceTo(QXmlStreamReader& reader, int tokenType);
    // Moves the reader onto the next start tag unless it stands on one.
    static bool toStartElement(QXmlStreamReader& reader);
    // The root once the rest of the document has been read and found well formed.
    static HSharedPtr finishDocument(QXmlStreamReader& reader, const HSharedPtr& root, bool inputEnded);
};
