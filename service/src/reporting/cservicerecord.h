#pragma once

#include <QString>

class CNUVMetadataInterface;

// What the service-control executors (registration, start, stop) record of an outcome:
// the audit entry, plain text to the system log and the controller's health log through
// the logger's feeder, and the service's state on the program's page.
class CServiceRecord
{
public:
    CServiceRecord() = delete;

    // Nothing is written while the process has no logger; a failed health-log write is
    // the feeder's to log.
    static void audit(const QString& text);
    // "ServiceState" of "ZQNUV". The service that was started or stopped writes it too as
    // it goes, so the page is read afresh first: a copy read before would take the value
    // for written already. A failed write is the facade's to log.
    static void setServiceState(CNUVMetadataInterface& facade, const QString& state);
};
