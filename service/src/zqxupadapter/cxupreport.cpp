#include "cxupreport.h"

#include "cglobal.h"
#include "chintentxml.h"
#include "clogger.h"

HSharedPtr CXupReport::read(const QString& path)
{
    // Only a regular file of a bounded size, never through a link: a pipe or device under
    // a report's name would block the read or never end, a huge one take all memory.
    QString refusal;
    const HSharedPtr root = CHIntentXml::readXmlFile(path, refusal);
    if (!refusal.isEmpty()) {
        NUV_ERROR(QStringLiteral("Not read, %1: %2").arg(refusal, CGlobal::printableText(path)));
    }
    return root;
}

HSharedPtr CXupReport::child(const HSharedPtr& parent, const QString& name)
{
    bool found = false;
    return parent.isNull() ? HSharedPtr() : parent->getObject(name, found);
}

QString CXupReport::text(const HSharedPtr& parent, const QString& name)
{
    if (parent.isNull() || parent->memberType(name) != QMetaType::QString) {
        return QString();
    }
    bool found = false;
    return parent->getString(name, found);
}

QStringList CXupReport::texts(const HSharedPtr& parent, const QString& name)
{
    if (parent.isNull()) {
        return QStringList();
    }
    bool found = false;
    if (parent->memberType(name) == QMetaType::QStringList) {
        return parent->getStringList(name, found);
    }
    return parent->memberType(name) == QMetaType::QString ? QStringList{parent->getString(name, found)} : QStringList();
}

bool CXupReport::flag(const HSharedPtr& parent, const QString& name)
{
    bool found = false;
    return !parent.isNull() && parent->memberType(name) == QMetaType::QString && parent->getBool(name, found);
}

HIntentList CXupReport::list(const HSharedPtr& parent, const QString& name)
{
    if (parent.isNull()) {
        return HIntentList();
    }
    parent->convertToList(name);
    bool found = false;
    return parent->getObjectList(name, found);
}
