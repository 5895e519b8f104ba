#pragma once

#include <cstdint>
#include <exception>

// The resident service: stop signals, the pid file and the loop of one tick and one
// pause of the application object (CZQTOOLSApplication) until a stop signal arrives.

// Runs the service until SIGTERM or SIGUSR1. Then, and also when a fault escapes the
// tick, the pid file goes, "Stopped" is stored and the audit buffers are flushed. The
// exit status for main: 0 after a stop signal; 1 without an application object, when
// the pid file cannot be written (nothing polled) or when a fault ended the loop.
int startOnLinuxAsService();

// The stop request itself is CStopRequest's (platform), below every executor; these names
// forward to it.
// Unblocks SIGTERM and SIGUSR1 and has both request the stop, without automatic
// restart, so that a pause's sleep ends at once. Always true.
bool installSignalHandlers();
// Only sets the stop flag: safe in a signal handler.
void killSignalHandler(int signalNumber);
bool isStopRequested();

// Sleeps ms of program time (NUV_TIME_SCALE applies) and returns early once a stop is
// requested.
void sleepUnlessStopRequested(int64_t ms);

// "Application error: %1" at ERROR for a std::exception (fault), "Unknown application
// error" at INFO for any other (null).
void logApplicationFault(const std::exception* fault);
