/*
 * Puts the state words of CRequestState through a table: a row pairs a word with the answers
 * expected of validity, finality, dependency reporting and the mode message code, and one loop
 * asks for them all. Several words recur in another letter case to show which answers depend on
 * it. The checks after the loop cover the dependency answer with its flag set, and the size and
 * ends of the word list.
 */
#include "crequeststate.h"

#include "statuscode.h"

#include <gtest/gtest.h>

TEST(RequestState, WordsAndTheGroupsStateReportingTreatsAlike)
{
    struct Row
    {
        const char* state;
        bool valid;
        bool final;
        bool failedDependencies; // when not activated without them
        int onDemandMode;
        int autoMode;
    };
    // Letter case counts for some answers and not for others: "INSTALLFAILED" is still final,
    // while "staging" is valid but gives message code 0 where "Staging" gives a code for both
    // modes.
    const Row rows[] = {
        {"Idle", true, false, false, 0, 0},
        {"idle", true, false, false, 0, 0},
        {"Pending", true, false, false, 0, 0},
        {"Staging", true, false, false, SC_StagedInOnDemandMode, SC_StagedInAutoMode},
        {"staging", true, false, false, 0, 0},
        {"Staged", true, false, false, 0, 0},
        {"StageFailed", true, true, false, 0, 0},
        {"Installing", true, false, false, SC_DeployedInOnDemandMode, SC_DeployedInAutoMode},
        {"InstalledPendingReboot", true, false, true, 0, 0},
        {"INSTALLFAILED", true, true, true, 0, 0},
        {"Activating", true, false, false, 0, 0},
        {"ActivateFailed", true, true, true, 0, 0},
        {"Activated", true, true, true, SC_DeployedInOnDemandMode, SC_DeployedInAutoMode},
        {"ScheduleFailed", true, true, false, 0, 0},
        {"Scheduled", true, false, false, 0, 0},
        {"Uninitialized", false, false, false, 0, 0},
        {"", false, false, false, 0, 0},
    };
    for (const Row& row : rows) {
        const QString state = QString::fromLatin1(row.state);
        EXPECT_EQ(CRequestState::isValid(state), row.valid) << row.state;
        EXPECT_EQ(CRequestState::isFinal(state), row.final) << row.state;
        EXPECT_EQ(CRequestState::reportsFailedDependencies(state, false), row.failedDependencies) << row.state;
        EXPECT_EQ(CRequestState::modeMessageCode(state, false), row.onDemandMode) << row.state;
        EXPECT_EQ(CRequestState::modeMessageCode(state, true), row.autoMode) << row.state;
    }
    // The table expects a report for both words with the flag false; setting it drops "Activated"
    // and keeps "InstallFailed".
    EXPECT_FALSE(CRequestState::reportsFailedDependencies(QStringLiteral("Activated"), true));
    EXPECT_TRUE(CRequestState::reportsFailedDependencies(QStringLiteral("InstallFailed"), true));
    // The table accepts thirteen words, letter case aside, so being valid does not mean being in
    // this list of twelve.
    EXPECT_EQ(CRequestState::words().size(), 12);
    EXPECT_EQ(CRequestState::words().first(), QStringLiteral("Pending"));
    EXPECT_EQ(CRequestState::words().last(), QStringLiteral("Scheduled"));
}
