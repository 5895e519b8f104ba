#pragma once

#include <QSharedPointer>
#include <QString>

class CHIntent;
typedef QSharedPointer<CHIntent> HSharedPtr;

// Where a record reads a controller resource from. Declared here, below the controller
// adapter, so that the records need not know the adapter that implements it.
class CJsonResourceSource
{
public:
    virtual ~CJsonResourceSource() = default;

    // Reads a controller resource into an object tree; 0 with a non-null result on success.
    virtual int getJson(const QString& address, HSharedPtr& result, bool& notFound) = 0;
};
