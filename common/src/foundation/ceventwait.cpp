#include "ceventwait.h"

#include "cclock.h"

#include <QCoreApplication>
#include <QEventLoop>

void CEventWait::sleepMs(int ms)
{
    CStopwatch timer;
    timer.start();
    // Events only run before each sleep, and every call sleeps the full time at least once.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(CClock::toRealMs(ms)));
        CClock::sleepMs(ms);
    } while (timer.elapsedMs() < ms);
}
