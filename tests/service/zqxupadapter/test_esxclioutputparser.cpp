// The esxcli output parser on console texts as esxcli prints them.
#include "cesxclioutputparser.h"
#include "loggedtest.h"
#include "updateresultword.h"

#include <QSet>

namespace {

// Each test gets a fresh fixture and so a fresh parser, but a test that loops over rows keeps one
// parser and one log. Such a loop has to call reset(), and clear m_syslog where it looks at the
// log.
class EsxcliOutputParser : public nuvtest::LoggedTest
{
protected:
    CEsxcliOutputParser parser;
};

// One console text and what the parser must make of it. `type` picks how the text is read: the
// rows of type 0 begin with a result or error header, those of type 1 are searched for "Exit
// Status:", and type 2 is unknown. `answer` is what parse() returns; `kind` and `word` are what
// getResult() hands out afterwards.
struct ParseRow
{
    const char* what;
    const char* output;
    int type;
    int answer;
    int kind;
    const char* word;
    const char* logs; // a text the log holds, or nullptr
};

// The %1 is filled by QString::arg, so this text must not go to parse() as it stands. "Components
// Removed:" has a colon but no value, and the texts made from it must still parse as finished.
const char kInstalled[] = "Installation Result\n"
                          "   Message: Operation finished successfully.\n"
                          "   Components Installed: Ombrix-ism_1.2.3-1OEM\n"
                          "   Components Removed:\n"
                          "   Reboot Required: %1\n";

} // namespace

TEST_F(EsxcliOutputParser, ConsoleTextsGiveTheirKindAndWord)
{
    // The rows keep only c_str() pointers, so these two strings need names and must live as long
    // as the table. The pointer of a temporary would dangle.
    const std::string installedFalse = QString::fromLatin1(kInstalled).arg(QStringLiteral("false")).toStdString();
    const std::string installedTrue = QString::fromLatin1(kInstalled).arg(QStringLiteral("TRUE")).toStdString();
    // parse() answers 0 even for a text it can't place; that shows as kind 7. Only the unknown
    // type gives answer 1, and it still leaves a result, kind 100 with UpdateFailed, while a
    // printed exit status of 100 gives InternalError. A reboot line outranks "Host is not
    // changed": without it the kind is 2, with it 1. "Exit Status: 12" must give 12 and not 1, so
    // the whole number counts.
    const ParseRow rows[] = {
        {"empty output", "", 0, 0, 7, "UpdateFailed", "unknown header string = []"},
        {"finished, no reboot", installedFalse.c_str(), 0, 0, 0, "Success", nullptr},
        {"finished, reboot in capitals", installedTrue.c_str(), 0, 0, 1, "SystemResetRequired", nullptr},
        {"host not changed, no reboot line", "Installation Result:\n Message: Host is not changed.\n", 0, 0, 2,
         "Success", nullptr},
        {"host not changed, reboot", "Installation Result:\n Message: Host is not changed.\n Reboot Required: true", 0,
         0, 1, "SystemResetRequired", nullptr},
        {"header in lower case", "installation result\n Message: Operation finished successfully.", 0, 0, 7,
         "UpdateFailed", "unknown header string = [installation result]"},
        {"blank lines and blanks around the header",
         "\n\n  Installation    Result  \n Message: The update completed successfully, but the system needs to be "
         "rebooted.\n Reboot Required: true",
         0, 0, 1, "SystemResetRequired", nullptr},
        {"a message value holding colons", "Installation Result\n Message: Note: Operation finished successfully.", 0,
         0, 0, "Success", nullptr},
        {"unknown message", "Installation Result\n Message: Something else\n", 0, 0, 7, "UpdateFailed",
         "Message string [Something else] does not match known values"},
        {"no message", "Installation Result\n Reboot Required: true\n", 0, 0, 7, "UpdateFailed",
         "Message string [] does not match known values"},
        {"untrusted signer across two lines",
         "[InstallationError]\n Could not find a trusted\n   signer: self signed certificate\n", 0, 0, 100,
         "UpdateInvalidFile", nullptr},
        {"other installation error", "[InstallationError]\n No space left on device", 0, 0, 7, "UpdateFailed",
         "unknown installation error"},
        {"acceptance level in capitals",
         "[DependencyError]\n VIB x violates extensibility rule checks. Please CHANGE THE HOST ACCEPTANCE LEVEL.", 0, 0,
         6, "UpdateDependencyFailure", nullptr},
        {"other dependency error", "[DependencyError]\n VIB a requires b, but it is not provided", 0, 0, 7,
         "UpdateFailed", "unknown dependency error"},
        {"downgrade", "[ComponentDowngradeError]\n Message: Downgrade of component x is not supported", 0, 0, 3,
         "UpdateFailed", nullptr},
        {"exit status 0", "Running...\nExit Status: 0\n", 1, 0, 0, "Success", nullptr},
        {"exit status 1", "Exit Status: 1", 1, 0, 1, "SystemResetRequired", nullptr},
        {"exit status 12 is twelve", "Exit Status: 12", 1, 0, 12, "UpdateFailed", nullptr},
        {"exit status 100", "Exit Status: 100", 1, 0, 100, "InternalError", nullptr},
        {"exit status in lower case", "exit status: 0", 1, 0, 7, "UpdateFailed", "does not have exit status"},
        {"no exit status", "done", 1, 0, 7, "UpdateFailed", "does not have exit status"},
        {"unknown output type", "Exit Status: 0", 2, 1, 100, "UpdateFailed", "from an unknown component type"},
    };
    for (const ParseRow& row : rows) {
        // A message left from an earlier row would satisfy the log check of this one, and an
        // earlier result would still be there for getResult().
        m_syslog.clear();
        parser.reset();
        EXPECT_EQ(parser.parse(QString::fromUtf8(row.output), row.type), row.answer) << row.what;
        // No row expects -42, so a getResult() that answers 0 without writing the kind is noticed.
        int kind = -42;
        QString word;
        ASSERT_EQ(parser.getResult(kind, word), 0) << row.what;
        EXPECT_EQ(kind, row.kind) << row.what;
        EXPECT_EQ(word.toStdString(), row.word) << row.what;
        // A nullptr means that no particular text is looked for, not that the log must be empty.
        if (row.logs != nullptr) {
            EXPECT_TRUE(logged(row.logs)) << row.what << "\n" << logText();
        }
        // Kind 7 marks a text that was not recognised, and for these rows the console output
        // itself must be in the log.
        if (row.kind == 7) {
            // The entry as the log wraps it: its first line, its first 80 characters.
            const QString first = QString::fromUtf8(row.output).trimmed().section(QLatin1Char('\n'), 0, 0);
            // The prefix takes 27 of the 80 characters, which leaves 53 for the first line. For
            // the empty output the trim also removes the blank after the colon, so the text looked
            // for is "ESXCLI console output is :".
            const QString entry = (QStringLiteral("ESXCLI console output is : ") + first).trimmed().left(80);
            EXPECT_TRUE(logged(entry.toStdString())) << row.what;
        }
    }
}

TEST_F(EsxcliOutputParser, AnAttributeLineWithoutColonIsIgnored)
{
    // The header and the message are valid, so the line without a colon is met among the
    // attributes and not taken for the header.
    parser.parse(QStringLiteral("Installation Result\n Message: Operation finished successfully.\n just words\n"), 0);
    EXPECT_TRUE(logged("Ignoring line [just words]"));
}

TEST_F(EsxcliOutputParser, NoResultBeforeAParseOrAfterAReset)
{
    // The two start values show that a getResult() answering 1 leaves both arguments untouched.
    int kind = -42;
    QString word = QStringLiteral("kept");
    EXPECT_EQ(parser.getResult(kind, word), 1);
    parser.parse(QStringLiteral("Exit Status: 0"), 1);
    parser.reset();
    EXPECT_EQ(parser.getResult(kind, word), 1);
    EXPECT_EQ(kind, -42);
    EXPECT_EQ(word, QStringLiteral("kept"));
}

TEST_F(EsxcliOutputParser, ReturnCodesGiveTheirWord)
{
    // setResult() turns a bare return code into a word, without console text. Codes 2 and 3 both
    // mean AlreadyUpToDate here, though a parsed "Host is not changed" has kind 2 with the word
    // Success. The codes -1, 4, 8 and 101 come out as UpdateFailed.
    const struct
    {
        int kind;
        const char* word;
    } rows[] = {
        {0, "Success"},       {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},         {3, "AlreadyUpToDate"},
        {4, "UpdateFailed"},  {5, "UpdateCancelled"},     {6, "UpdateDependencyFailure"}, {8, "UpdateFailed"},
        {-1, "UpdateFailed"}, {100, "InternalError"},     {101, "UpdateFailed"}};
    for (const auto& row : rows) {
        parser.reset();
        QString word;
        parser.setResult(row.kind, word);
        EXPECT_EQ(word.toStdString(), row.word) << row.kind;
        // The word goes straight to the caller and nothing is stored, so getResult() must still
        // answer 1.
        int kind = -42;
        EXPECT_EQ(parser.getResult(kind, word), 1) << "setResult is no parse";
    }
}

TEST_F(EsxcliOutputParser, ADowngradeHeaderMakesReturnCodeThreeAFailureUntilReset)
{
    // parse() leaves a mark that setResult() reads later: after this header, code 3 means
    // UpdateFailed instead of AlreadyUpToDate. A parser used for a further component therefore
    // needs reset() first.
    parser.parse(QStringLiteral("[ComponentDowngradeError]\n Message: Downgrade"), 0);
    QString word;
    parser.setResult(3, word);
    EXPECT_EQ(word, QStringLiteral("UpdateFailed"));
    parser.reset();
    parser.setResult(3, word);
    EXPECT_EQ(word, QStringLiteral("AlreadyUpToDate"));
}

TEST_F(EsxcliOutputParser, ComponentDetailsGiveNameAndDisplayVersion)
{
    // The start value shows that the name is overwritten. The version returned must come from the
    // DisplayVersion line, 1.2.3, and not from the Version line, 1.2.3-1.
    QString name = QStringLiteral("before");
    const QString version = parser.parseComponentDetails(
        QStringLiteral("Component.Info.Name.string=Ombrix-ism\nComponent.Info.Version.string=1.2.3-1\n"
                       "Component.Info.DisplayVersion.string=1.2.3\nComponent.Info.Vendor.string=ZQX\n"),
        name);
    EXPECT_EQ(version, QStringLiteral("1.2.3"));
    EXPECT_EQ(name, QStringLiteral("Ombrix-ism"));
    EXPECT_TRUE(logged("Component name is Ombrix-ism and displayversion is 1.2.3"));
}

TEST_F(EsxcliOutputParser, ANameAsSecondPieceIsNoNameButTheVersionStays)
{
    // "Component.Name.string" has Name as its second piece between the dots, where the accepted
    // form has it as the third. DisplayVersion is accepted in either place, so the version comes
    // back while the name keeps its old value.
    QString name = QStringLiteral("before");
    const QString version = parser.parseComponentDetails(
        QStringLiteral("Component.Name.string=Ombrix-ism\nComponent.DisplayVersion.string=1.2.3"), name);
    EXPECT_EQ(version, QStringLiteral("1.2.3"));
    EXPECT_EQ(name, QStringLiteral("before"));
    EXPECT_EQ(nuvtest::occurrences(logText(), "Component name or version could not be parsed"), 2u);
}

TEST(UpdateResultWords, SeventeenDistinctWordsOfWhichOneAsksForAReboot)
{
    // A set keeps a repeated word once, so the size counts distinct words and not table entries.
    QSet<QString> words;
    int reboots = 0;
    for (const UpdateResultWord::Entry& entry : UpdateResultWord::kAll) {
        words.insert(QString::fromLatin1(entry.word));
        reboots += entry.asksForReboot ? 1 : 0;
        // Read it as "asks for a reboot implies success-like"; entries that ask for no reboot pass
        // either way.
        EXPECT_TRUE(!entry.asksForReboot || entry.successLike) << entry.word;
    }
    EXPECT_EQ(words.size(), 17);
    EXPECT_EQ(reboots, 1);
}
