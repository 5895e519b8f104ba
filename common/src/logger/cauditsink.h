#pragma once

#include <QString>

// Where the logger hands its audit buffers: the controller's health-log feeder. The
// service implements it and installs a factory (CLogger::setAuditSinkFactory) from main
// before the logger needs one; without a factory the logger keeps its bounded buffers.
// The logger owns the sink it builds and asks isReady before every hand-over and flush.
class CAuditSink
{
public:
    virtual ~CAuditSink();

    virtual bool isReady() const = 0;
    // Takes the text as records of the code (1, 7 or 8); true when written. The logger
    // empties its buffer only on true.
    virtual bool logResult(const QString& text, int code) = 0;
    // Routes one message with its result by the destination mask (bit 0 the system log,
    // bit 1 the health log); with summary set, prefix and the result's words stand for
    // the message. True when it was written; the logger uses no result.
    virtual bool write(const QString& message, int result, const QString& prefix, bool summary, int destinationMask,
                       int code) = 0;
};
