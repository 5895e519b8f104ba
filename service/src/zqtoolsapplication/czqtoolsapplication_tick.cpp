/*
 * Decides on each tick whether the service runs auto mode now, and spaces the ticks with a pause
 * that keeps Qt events flowing. The service loop calls the tick and then the pause, and both read
 * the polling interval afresh. State carried between ticks is the age of the last pass, where 0
 * means that none has happened yet, and the self-update wait with its timer. A first gate picks
 * the kind of tick from that state; the due check after it compares the age with the interval.
 */
#include "czqtoolsapplication.h"

#include "cglobal.h"
#include "clogger.h"
#include "cnuvdata.h"
#include "cnuvombrixdetails.h"
#include "serviceloop.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <exception>

namespace {

const QString kProgramNamespace = QStringLiteral("ZQNUV");
const QString kPollingInterval = QStringLiteral("PollingIntervalInMinutes");

// Runs one step of the tick; a fault is logged and the tick goes on. False after a fault.
template <typename Step> bool guarded(Step step)
{
    try {
        step();
        return true;
    } catch (const std::exception& fault) {
        logApplicationFault(&fault);
    } catch (...) {
        logApplicationFault(nullptr);
    }
    return false;
}

} // namespace

// Gives the stored interval limited to the allowed range, or the built-in default when the
// document or the value is missing. The 0 used for a missing document never becomes the interval,
// because readable is tested first.
int CZQTOOLSApplication::pollingIntervalMinutes()
{
    const bool readable = m_jsonInterface.exists(CJsonInterface::NUVDataDocument);
    const qlonglong stored = readable ? m_metadataInterface.getInt(kProgramNamespace, kPollingInterval) : 0;
    int minutes = 0;
    QString warning;
    if (!readable || stored == CHIntent::kIntNotFound) {
        bool found = false;
        minutes = static_cast<int>(CNUVData().getInt(kPollingInterval, found));
        warning = QStringLiteral("%1 could not be read from the local %2; using the default of %3 minutes")
                      .arg(kPollingInterval, CJsonInterface::NUVDataDocument)
                      .arg(minutes);
    } else {
        // Limited in 64 bits before the cast: a stored 5000000000 becomes kMaxPollingMinutes,
        // while a direct cast to int would turn it into 705032704.
        minutes = static_cast<int>(std::clamp<qlonglong>(stored, kMinPollingMinutes, kMaxPollingMinutes));
        if (minutes != stored) {
            warning = QStringLiteral("%1 %2 is outside %3..%4 minutes; using %5")
                          .arg(kPollingInterval)
                          .arg(stored)
                          .arg(kMinPollingMinutes)
                          .arg(kMaxPollingMinutes)
                          .arg(minutes);
        }
    }
    // The interval is read twice a tick: a bad value is reported when it appears, not
    // every few seconds.
    if (warning != m_lastIntervalWarning && !warning.isEmpty()) {
        NUV_WARN(warning);
    }
    // Stored even when empty: one good reading clears the memory, so the same bad value is
    // reported again if it comes back later.
    m_lastIntervalWarning = warning;
    return minutes;
}

// Runs at least one round of events and sleep, even for a limit of 0. The limit is tested only
// between rounds, so the pause can last somewhat longer than asked; a stop request ends it after
// the current round.
void CZQTOOLSApplication::pause(int64_t limitMs)
{
    CStopwatch timer;
    timer.start();
    do {
        // Returns as soon as no event is pending, so the sleep after it is what keeps this loop
        // from using a whole processor core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPauseEventsMs);
        sleepUnlessStopRequested(kPauseSleepMs);
    } while (timer.elapsedMs() < limitMs && !isStopRequested());
}

// The result is a short gap, not the polling interval: 10 minutes give 10 x 60 = 600 ms. When the
// interval cannot be read, the service still pauses: 300 ms after a standard exception, a single
// round of pause after any other.
void CZQTOOLSApplication::pauseForPollingInterval()
{
    int minutes = 0;
    try {
        minutes = pollingIntervalMinutes();
    } catch (const std::exception& fault) {
        logApplicationFault(&fault);
        minutes = 5;
    } catch (...) {
        logApplicationFault(nullptr);
        minutes = 0;
    }
    // x 60, not x 60000: the pause only spaces the ticks, each tick checks the interval.
    pause(static_cast<int64_t>(minutes) * 60);
}

// One turn of the service loop: take over unread credentials, prepare the local documents, choose
// the kind of tick, then run auto mode if it is the first pass or a pass is due.
void CZQTOOLSApplication::runAutoModeTick()
{
    HSharedPtr record;
    if (CNUVOmbrixDetails::readRecord(record) == CNUVOmbrixDetails::ReadResult::Read) {
        bool found = false;
        if (!record->getBool(QStringLiteral("isread"), found)) {
            m_metadataInterface.loadControllerCredentials();
            // Marked only after the load has returned, so a load that throws leaves the record
            // unread.
            CNUVOmbrixDetails::setStoredIsRead(true);
        }
    }
    // Not guarded, like the credentials load above: a fault here leaves the tick and ends the
    // service loop.
    initLocalDocuments();

    // The first two values happen only before any pass and restart the pass timer; FirstPass runs
    // auto mode, SelfUpdateAtStart only logs. DueCheck goes straight to the due rule.
    enum class Next { FirstPass, SelfUpdateAtStart, DueCheck };
    int interval = kMinPollingMinutes;
    Next next = Next::DueCheck;
    const bool gateRan = guarded([&] {
        interval = pollingIntervalMinutes();
        const bool running = isSelfUpdateInProgress();
        const Next start = m_passAgeMs == 0 ? Next::FirstPass : Next::DueCheck;
        if (!m_isSelfUpdateWait && !running) {
            next = start;
        } else if (!m_isSelfUpdateWait) {
            // Started once, when the update is first noticed, so kSelfUpdateWaitMs limits the
            // whole wait and not the time since the last look.
            m_selfUpdateTimer.start();
            m_isSelfUpdateWait = true;
            next = m_passAgeMs == 0 ? Next::SelfUpdateAtStart : Next::DueCheck;
        } else if (!running || m_selfUpdateTimer.elapsedMs() > kSelfUpdateWaitMs) {
            // Finished, or waited long enough: the normal due rule applies again.
            m_isSelfUpdateWait = false;
            next = start;
        } else if (m_passAgeMs > kSelfUpdateRecheckMs) {
            // Refreshes the data from the controller before the state is asked a second time;
            // running still holds the answer from before the sync.
            m_metadataInterface.syncFromRVX(true, false, false, false);
            if (isSelfUpdateInProgress()) {
                NUV_LOG(LL_INFO, AK_SERVICE,
                        QStringLiteral("Self update is in progress; waiting for completion before resuming normal auto "
                                       "mode execution.\n"));
                // Starts the age again, so the next sync is at least kSelfUpdateRecheckMs away.
                m_passTimer.start();
            } else {
                NUV_LOG(LL_INFO, AK_SERVICE,
                        QStringLiteral("Self update process is completed and NUV Service is going to resume the normal "
                                       "mode of operation"));
                m_isSelfUpdateWait = false;
                // Makes the due time 0, so the check below runs auto mode in this same tick
                // instead of waiting out the interval.
                interval = 0;
            }
            next = Next::DueCheck;
        } else {
            next = m_passAgeMs == 0 ? Next::SelfUpdateAtStart : Next::DueCheck;
        }
    });
    if (!gateRan) {
        // The gate may have changed the wait flag before it failed, so the choice is made again
        // from the flag and the age alone. If reading the interval was what failed, it is still
        // kMinPollingMinutes.
        next = m_passAgeMs != 0 ? Next::DueCheck : (m_isSelfUpdateWait ? Next::SelfUpdateAtStart : Next::FirstPass);
    }

    if (next != Next::DueCheck) {
        guarded([&] {
            if (next == Next::FirstPass) {
                NUV_INFO(QStringLiteral("Running automode on service start\n"));
                printSystemDetails();
                runAutoMode();
            } else {
                NUV_LOG(LL_INFO, AK_SERVICE,
                        QStringLiteral("Self update is in progress; skipping automode execution\n"));
            }
        });
        NUV_INFO(QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        // Outside the guarded step, so it also runs after a failed first pass, which is then not
        // repeated at once.
        m_passTimer.start();
    }

    // In 64 bits, so that no interval can overflow the due time.
    int64_t dueMs = static_cast<int64_t>(interval) * 60000;
    if (interval > kScheduleIntervalThreshold && m_metadataInterface.isScheduleWaiting()) {
        NUV_INFO(QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will happen in "
                                "every 10 minutes.")
                     .arg(interval));
        dueMs = kScheduleDueMs;
    }
    // The age dates from the end of the previous tick and is 0 on the first one, so a first pass
    // just made is not followed by a second one here.
    if (m_passAgeMs >= dueMs) {
        NUV_INFO(QStringLiteral("Polling interval reached\n"));
        // During a self-update wait the due pass is skipped, yet the timer below restarts as if it
        // had run.
        if (!m_isSelfUpdateWait) {
            NUV_INFO(QStringLiteral("Running automode\n"));
            guarded([this] { runAutoMode(); });
        }
        m_passTimer.start();
    }
    // The extra 1 keeps the age above 0 even when no time has passed, because 0 is reserved for a
    // service that has not had its first pass.
    m_passAgeMs = m_passTimer.elapsedMs() + 1;
}
