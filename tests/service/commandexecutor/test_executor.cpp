/*
 * Tests what the command executors share, through a probe built without a facade: which output is
 * printed and which is logged, what the base hooks answer, how the list of additional messages is
 * composed, and what state reporting does when it has nowhere to write. Log checks read the
 * entries captured by the fixture. Message lists are turned into one line of text, so that order,
 * arguments and empty entries show in a single comparison. The controller's last error id is a
 * global that feeds those lists, so the fixture clears it after each test.
 */
#include "executortest.h"

#include "crvxadapter.h"
#include "serversupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

using executortest::ProbeExecutor;
using executortest::q;

namespace {

class ExecutorTest : public nuvtest::LoggedTest
{
protected:
    // An entry of that level ("[INFO]") that holds the text.
    bool loggedAt(const std::string& level, const std::string& text) const
    {
        for (const nuvtest::SyslogCapture::Entry& entry : m_syslog.entries()) {
            // rfind from position 0 matches the level as a prefix alone, so a level named further
            // on in the text does not count. Level and text must sit in the same entry.
            if (entry.text.rfind(level, 0) == 0 && entry.text.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    void TearDown() override
    {
        // The id outlives the test object. The list test leaves "Base.1.8.Conflict" in it, which
        // would otherwise lead the lists built by a later test in the same process.
        ombrixErrorMsgId.clear();
        nuvtest::LoggedTest::TearDown();
    }
};

// One entry as "MessageID[arg,arg]"; the brackets only when the entry has arguments.
std::string entryText(const HSharedPtr& entry)
{
    bool found = false;
    std::string text = entry->getString(QStringLiteral("MessageID"), found).toStdString();
    // Overwrites found, so the brackets depend on the arguments and not on the id. A spare entry
    // has neither and becomes an empty string.
    const QStringList arguments = entry->getStringList(QStringLiteral("MessageArgs"), found);
    if (found) {
        text += "[" + arguments.join(QLatin1Char(',')).toStdString() + "]";
    }
    return text;
}

std::string listText(const HIntentList& list)
{
    std::string text;
    for (int i = 0; i < list.size(); ++i) {
        // The bar goes between entries, so ten empty entries give nine bars and the number of
        // entries can be read from the text.
        text += (i == 0 ? "" : "|") + entryText(list.at(i));
    }
    return text;
}

} // namespace

TEST_F(ExecutorTest, OutputPrintsUnlessUnattendedOrQuietAndLogsByKind)
{
    struct Row
    {
        const char* name;
        bool service;
        bool quiet;
        const char* message;
        bool simplify;
        bool newline;
        int kind;
        const char* printed;
        const char* level; // empty: nothing is logged
        const char* logged;
    };
    // The kinds run from 0 to 3: information, error, warning, and console without log. "  two\t
    // words \n" shrinks to "two words", and the ":: " before it in the log check proves that no
    // leading blank was logged. Service and quiet runs lose the console output but keep the log
    // entry. An empty message gives nothing at all, not even the line end that its row asks for.
    const Row rows[] = {
        {"info printed and logged", false, false, "Set Mode : AutoStage", true, true, 0, "Set Mode : AutoStage\n",
         "[INFO]", "Set Mode : AutoStage"},
        {"simplified", false, false, "  two\t words \n", true, false, 0, "two words", "[INFO]", ":: two words"},
        {"kept as it stands", false, false, "  two\t words", false, true, 0, "  two\t words\n", "[INFO]",
         "two\t words"},
        {"error", false, false, "Operation failed", true, true, 1, "Operation failed\n", "[ERROR]", "Operation failed"},
        {"warning", false, false, "Careful", true, true, 2, "Careful\n", "[WARN]", "Careful"},
        {"console only", false, false, "Usage text", false, true, 3, "Usage text\n", "", "Usage text"},
        {"service run logs only", true, false, "Unattended", true, true, 0, "", "[INFO]", "Unattended"},
        {"quiet run logs only", false, true, "Quiet error", true, true, 1, "", "[ERROR]", "Quiet error"},
        {"empty message", false, false, "", true, true, 1, "", "", ""},
    };
    for (const Row& row : rows) {
        // Each row must start from an empty log: the rows without a level expect no entries at
        // all, and an entry of the row before would break that.
        m_syslog.clear();
        ProbeExecutor executor(row.service, row.quiet);
        const std::string printed = nuvtest::captureStdout(
            [&] { executor.output(q(row.message), row.simplify, row.newline, row.kind, AK_SERVICE); });
        EXPECT_EQ(printed, row.printed) << row.name;
        if (*row.level != '\0') {
            EXPECT_TRUE(loggedAt(row.level, row.logged)) << row.name << ": " << logText();
        } else {
            EXPECT_EQ(m_syslog.entries().size(), 0u) << row.name << ": " << logText();
        }
    }
}

TEST_F(ExecutorTest, BaseHooksDoNothingAndTheStateCheckMustBeOverridden)
{
    ProbeExecutor executor(false, false);
    CCommandExecutor& base = executor;
    // The two defaults differ: power-off answers 1, the activation check 0. The three calls after
    // them have no result to compare and pass by returning without an exception.
    EXPECT_EQ(base.executeHostPowerOff(), 1);
    EXPECT_EQ(base.checkActivation(), 0);
    base.prepareForResetServer(1);
    base.setFlag(1);
    base.setParameters(HIntentList());
    try {
        base.isCommandAllowed();
        // Reached when nothing was thrown; without it such a run would pass unnoticed. An
        // exception of another type is not caught here, and gtest reports it as a failure.
        ADD_FAILURE() << "isCommandAllowed did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "isCommandAllowed() is not implemented");
    }
}

TEST_F(ExecutorTest, AdditionalMessageListAlwaysHoldsTenEntries)
{
    nuvtest::ScopedServerSupport supported(true);
    // Nine bars part ten empty entries. Put after the text of one entry, the same nine bars stand
    // for that entry and nine spare ones.
    const std::string empty9 = "|||||||||";
    struct Row
    {
        const char* name;
        const char* controllerError;
        const char* updateManagerId;
        QList<StatusCode> codes;
        QList<QStringList> arguments;
        std::string expected;
    };
    QList<StatusCode> twelve;
    // The codes alternate, so a wrong order shows as well as a wrong count. Indexes 0 to 9 fill
    // the list, and 10 and 11 must be dropped.
    for (int i = 0; i < 12; ++i) {
        twelve.append(i % 2 == 0 ? SC_RebootError : SC_ScheduleMissed);
    }
    const std::string firstTen = "NUV.6.6.0.RebootError|NUV.6.6.0.ScheduleMissed|NUV.6.6.0.RebootError|"
                                 "NUV.6.6.0.ScheduleMissed|NUV.6.6.0.RebootError|NUV.6.6.0.ScheduleMissed|"
                                 "NUV.6.6.0.RebootError|NUV.6.6.0.ScheduleMissed|NUV.6.6.0.RebootError|"
                                 "NUV.6.6.0.ScheduleMissed";
    // With both leading ids, eight places are left for the codes. Cutting firstTen at its last
    // RebootError removes the ninth and tenth entries and leaves just those eight.
    const Row rows[] = {
        {"nothing: ten spare entries", "", "", {}, {}, empty9},
        {"two codes, arguments for the first",
         "",
         "",
         {SC_RebootError, SC_ScheduleMissed},
         {{"a.vmexe", "b.vmexe"}},
         "NUV.6.6.0.RebootError[a.vmexe,b.vmexe]|NUV.6.6.0.ScheduleMissed||||||||"},
        {"empty argument list gives no MessageArgs", "", "", {SC_RebootError}, {{}}, "NUV.6.6.0.RebootError" + empty9},
        {"twelve codes: the first ten", "", "", twelve, {}, firstTen},
        {"controller and update-manager ids lead",
         "Ombrix.2.1.SYS999",
         "XUP.1.0.Failed",
         twelve,
         {},
         "Ombrix.2.1.SYS999|XUP.1.0.Failed|" + firstTen.substr(0, firstTen.rfind("|NUV.6.6.0.RebootError"))},
        {"controller id alone", "Base.1.8.Conflict", "", {}, {}, "Base.1.8.Conflict|||||||||"},
    };
    for (const Row& row : rows) {
        // Set for each row, to an empty string too, so that the id of one row does not lead the
        // list of the next.
        ombrixErrorMsgId = QString::fromLatin1(row.controllerError);
        const HIntentList list = CCommandExecutor::buildAdditionalMessage(row.codes, row.arguments,
                                                                          QString::fromLatin1(row.updateManagerId));
        EXPECT_EQ(list.size(), 10) << row.name;
        EXPECT_EQ(listText(list), row.expected) << row.name;
    }
    // The log is not cleared between the rows, so these two checks are met by an entry from any of
    // them.
    EXPECT_TRUE(logged("additionalMessageID = NUV.6.6.0.RebootError"));
    EXPECT_TRUE(logged("XUPadditionalMessageID = XUP.1.0.Failed"));
}

TEST_F(ExecutorTest, StateReportingWithoutTheNamespaceFacadeWritesNothing)
{
    ProbeExecutor executor(false, false);
    // An empty list is refused before the facade is looked for, which is why the log does not
    // mention it. With a code, the missing facade gives the same answer, 1.
    EXPECT_EQ(executor.setAdditionalMessages({}), 1);
    EXPECT_FALSE(logged("No namespace facade"));
    EXPECT_EQ(executor.setAdditionalMessages({SC_RebootError}), 1);
    // A failure, as when its state could not be written.
    EXPECT_EQ(executor.setStateAndMessage(QStringLiteral("Staging"), SC_Success), 1);
    executor.setGranularStatus(SC_RebootError, QStringLiteral("a,b"), true);
    // 34 is SC_Success from the report above. Code and message name are logged even though the
    // state itself could not be written.
    EXPECT_TRUE(logged("retCode=34"));
    EXPECT_TRUE(logged("messageID=Success"));
    EXPECT_TRUE(logged("No namespace facade for this executor: request state Staging not written"));
    EXPECT_TRUE(logged("No namespace facade for this executor: granular status"));
}
