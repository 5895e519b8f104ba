#include "cxupreport.h"

#include "chintentxml.h"

#include <QFileInfo>

HSharedPtr CXupReport::read(const QString& path)
{
    // A pipe or device under a report's name would block the read or never end.
    return QFileInfo(path).isFile() ? CHIntentXml::readXmlFile(path) : HSharedPtr();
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
