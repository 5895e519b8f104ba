// The task-queue executor's item helpers: command words, result words, agents, states
// and the result-log form.
#include "chintentjson.h"
#include "queuedupdatetest.h"

#include <gtest/gtest.h>

namespace {

// Table-driven checks of COmbrixQueuedUpdateExecutor's item helpers, most of them static functions
// called without an executor. Rows of literals go in and the answers are compared with plain
// numbers or words, so a changed code shows up here at once. Two small builders make items and
// records that hold just the member under test, and the last test builds one executor with empty
// collaborators to look at the payload it leaves. The expectations do not stop a loop, which is
// why rows put their own text into the failure output.
QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// A null id leaves the item without a "result" object, while "" gives it a result with an empty
// MessageId. The rows below expect different answers for the two: no failure for the first, a
// failure for the second.
HSharedPtr withResult(const char* messageId)
{
    HSharedPtr item(new CHIntent());
    if (messageId != nullptr) {
        CHIntent result;
        result.setString(q("MessageId"), q(messageId));
        item->setObject(q("result"), &result, true);
    }
    return item;
}

// An empty list is still stored, so the row without agents tests an empty "updatableby" and not a
// missing one.
HSharedPtr withAgents(const QStringList& agents)
{
    HSharedPtr record(new CHIntent());
    record->setStringList(q("updatableby"), agents);
    return record;
}

} // namespace

TEST(QueuedUpdateHelpers, CommandWordsInEitherCase)
{
    // Codes 0 to 5 belong to the six known words. A word outside them, such as Reboot, and an
    // empty text share 6.
    const struct
    {
        const char* word;
        int command;
    } rows[] = {{"ApplyUpdate", 0},    {"resetserver", 1}, {"hostpoweroff", 2}, {"RESETBMC", 3},
                {"HardPowerCycle", 4}, {"wait", 5},        {"Reboot", 6},       {"", 6}};
    for (const auto& row : rows) {
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::commandFromText(q(row.word)), row.command) << row.word;
    }
    // The way back has one fixed spelling per code, whatever case was read. 6 still has a word,
    // while 7 lies past the range and gives an empty string.
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::commandToText(2), q("HostPoweroff"));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::commandToText(6), q("unknown"));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::commandToText(7), QString());
    // Results 0 and 1 both close an item as Complete; 96 closes it as Exception.
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::stateWordForResult(0), q("Complete"));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::stateWordForResult(1), q("Complete"));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::stateWordForResult(96), q("Exception"));
}

TEST(QueuedUpdateHelpers, ResultWordsCountWhereTheMessageIdHoldsThem)
{
    // The word is looked for inside the id and in either case, so a prefix such as Zqx.1.0. does
    // not matter. A result fails unless it holds a word known as harmless:
    // UpdateRepositoryUnavailable and the empty id both count as failed.
    const struct
    {
        const char* messageId; // nullptr: no result object
        bool failed;
        bool reboot;
    } rows[] = {
        {nullptr, false, false},
        {"Zqx.1.0.UpdateSuccessful", false, false},
        {"zqx.1.0.systemresetrequired", false, true},
        {"Zqx.1.0.UpdateFailed", true, false},
        {"AlreadyUpToDate", false, false},
        {"FWFlashTPMOverrideEnabled", false, false},
        {"UpdateRepositoryUnavailable", true, false},
        {"", true, false},
    };
    for (const auto& row : rows) {
        const HSharedPtr item = withResult(row.messageId);
        const char* name = row.messageId != nullptr ? row.messageId : "(none)";
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::isItemFailed(item), row.failed) << name;
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::isItemRebootRequired(item), row.reboot) << name;
    }
}

TEST(QueuedUpdateHelpers, AgentsAndStates)
{
    // The program's own agent takes precedence: a record naming both Uefi and RuntimeAgent belongs
    // to the agent and not to the UEFI. Part of a name is not enough, as the Runtime row shows.
    const struct
    {
        QStringList agents;
        bool agent;
        bool uefi;
        bool bmc;
    } rows[] = {
        {{q("RuntimeAgent")}, true, false, false},
        {{q("xup/nuv")}, true, false, false},
        {{q("UEFI")}, false, true, false},
        {{q("Uefi"), q("RuntimeAgent")}, true, false, false},
        {{q("bmc")}, false, false, true},
        {{q("Runtime")}, false, false, false},
        {{}, false, false, false},
    };
    for (const auto& row : rows) {
        const HSharedPtr record = withAgents(row.agents);
        const std::string name = row.agents.join(q(",")).toStdString();
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::isUpdatableByAgent(record), row.agent) << name;
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::isUpdatableByUefi(record), row.uefi) << name;
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::isUpdatableByBmc(record), row.bmc) << name;
    }
    // A null record has to be answered with false and not dereferenced.
    EXPECT_FALSE(COmbrixQueuedUpdateExecutor::isUpdatableByAgent(HSharedPtr()));
    EXPECT_FALSE(COmbrixQueuedUpdateExecutor::isUpdatableByUefi(HSharedPtr()));

    // Only state 1 depends on the flag: 95 without it, 1 with it. State 2 gives 95 both ways, 3
    // and 4 give 0, and the remaining rows give 1.
    const struct
    {
        int state; // -1: no "state"
        int plain;
        int pendingCounts;
    } states[] = {{3, 0, 0}, {4, 0, 0}, {2, 95, 95}, {1, 95, 1}, {5, 1, 1}, {0, 1, 1}, {-1, 1, 1}};
    for (const auto& row : states) {
        HSharedPtr item(new CHIntent());
        // -1 leaves the member out, which keeps a missing state apart from a stored 0.
        if (row.state >= 0) {
            item->setInt(q("state"), row.state);
        }
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::classifyItemState(item, false), row.plain) << row.state;
        EXPECT_EQ(COmbrixQueuedUpdateExecutor::classifyItemState(item, true), row.pendingCounts) << row.state;
    }
}

TEST(QueuedUpdateHelpers, AResultLogKeepsItsLast2048BytesUpToANul)
{
    QString log(5000, QLatin1Char('a'));
    // Both marks are ten characters long, so the text stays at 5000 and its first 2952 characters
    // have to go.
    log.replace(0, 10, q("BEGINNING!"));
    log.replace(4990, 10, q("end of log"));
    const QString kept = COmbrixQueuedUpdateExecutor::toResultLog(log);
    EXPECT_EQ(kept.size(), 2048);
    EXPECT_TRUE(kept.endsWith(q("end of log")));
    EXPECT_FALSE(kept.contains(q("BEGINNING")));
    // Counted in the bytes sent, and never cut inside a character.
    const QString accents = QString(1100, QChar(0x00e9));
    // This is 2201 bytes in UTF-8: one for the x and two for each of the 1100 accents. The last
    // 2048 start at byte 153 and hold 1024 whole accents.
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::toResultLog(q("x") + accents), QString(1024, QChar(0x00e9)));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::toResultLog(q("caf\u00e9 \u2713 ok")), q("caf\u00e9 \u2713 ok"));
    QString withNul = q("first");
    // The NUL is appended as a QChar because q() reads a C string and would stop at it.
    withNul.append(QChar(0)).append(q("second"));
    EXPECT_EQ(COmbrixQueuedUpdateExecutor::toResultLog(withNul), q("first"));
}

TEST(QueuedUpdateHelpers, AnInterruptedItemOfThisProgramIsKnownByItsMarker)
{
    // The empty pointers stand for collaborators that recovery has to manage without.
    queuedupdatetest::InspectedExecutor walk(true, true, nullptr, nullptr, CCommandExecutorSharedPtr(),
                                             CCommandExecutorSharedPtr(), CSecurityUtilitySharedPtr(), false, false,
                                             QString());
    // Compared as text below, so the order of the members counts too.
    const char* closed = R"({"State":"Exception","Result":{"MessageId":"UpdateFailed"}})";
    const struct
    {
        // The marker counts only at the start, after blanks and in either case. Further on in the
        // text it does not make the item this program's.
        const char* resultLog; // nullptr: none
        int answer;
        const char* payload;
    } rows[] = {{"  !nuv! taken", 96, closed},
                {"!NUV!", 96, closed},
                {"", 1, "{}"},
                {nullptr, 1, "{}"},
                {"taken !NUV!", 1, "{}"}};
    for (const auto& row : rows) {
        // One walk serves all the rows, so the {} rows also show that a stale State is dropped
        // from the payload.
        walk.m_taskPayload->setString(q("State"), q("InProgress")); // what an earlier item left
        HSharedPtr item(new CHIntent());
        if (row.resultLog != nullptr) {
            item->setString(q("resultlog"), q(row.resultLog));
        }
        EXPECT_EQ(walk.recoverInterruptedItem(item), row.answer) << (row.resultLog ? row.resultLog : "(none)");
        EXPECT_EQ(CHIntentJson::toJson(walk.m_taskPayload), q(row.payload));
    }
}
