#pragma once

#include "cauditsink.h"

#include <QObject>
#include <QString>

// Feeds audit text into the controller's health log: the logger's audit sink, which
// main installs at start. The logger owns the one instance and asks isReady before
// every hand-over.
//
// The health-log connection is not built yet: this feeder never becomes ready, so
// the logger keeps its (bounded) buffers. The operations are virtual so that tests
// can stand a ready feeder in for it.
class CAuditLog : public QObject, public CAuditSink
{
public:
    // Destination bits of write().
    enum Destination : int {
        DestinationSystemLog = 0x1,
        DestinationHealthLog = 0x2,
    };

    CAuditLog();
    ~CAuditLog() override;
    CAuditLog(const CAuditLog&) = delete;
    CAuditLog& operator=(const CAuditLog&) = delete;

    bool isReady() const override { return m_ready; }
    int destinationMask() const { return m_destinationMask; }

    // Writes the text as health-log records of the code (1, 7 or 8); true when written.
    // When not ready it tries to connect once more and answers false.
    bool logResult(const QString& text, int code) override;
    // Routes one message to the enabled destinations of the mask.
    void write(const QString& message, int code, const QString& detail, bool flag, int destinationMask,
               int number) override;

protected:
    // True when the health-log connection is set up.
    virtual bool connectHealthLog();

    bool m_ready = false;
    int m_destinationMask = DestinationSystemLog | DestinationHealthLog;
};
