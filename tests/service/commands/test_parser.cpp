#include "commandid.h"
#include "commandstest.h"

using commandstest::parameters;
using commandstest::q;
using commandstest::s;

namespace {

class ParserTest : public commandstest::CommandTest
{
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        nuvtest::writeFile(nuvtest::root() + "/cfg.dat", "[<MODE>]\nautostage\n");
        nuvtest::makeDirs(nuvtest::root() + "/keys");
    }
};

} // namespace

TEST_F(ParserTest, EveryCommandWordAndPrefixForm)
{
    struct Row
    {
        const char* text;
        int id; // 0: refused
        const char* word;
    };
    const Row rows[] = {
        {"-help", 1, "HELP"},
        {"/HELP", 1, "HELP"},
        {"-?", 1, "?"},
        {"/?", 1, "?"},
        {"-Status", 2, "STATUS"},
        {"/stage", 3, "STAGE"},
        {"-deploy", 4, "DEPLOY"},
        {"-deployreboot", 5, "DEPLOYREBOOT"},
        {"-Set mode=autostage", 6, "SET"},
        {"-importconfig {root}/cfg.dat", 7, "IMPORTCONFIG"},
        {"-exportconfig", 8, "EXPORTCONFIG"},
        {"-register", 9, "REGISTER"},
        {"-deregister", 10, "DEREGISTER"},
        {"-clearstaging", 11, "CLEARSTAGING"},
        {"-activate", 12, "ACTIVATE"},
        {"-stop", 13, "STOP"},
        {"-start", 14, "START"},
        {"-version", 15, "VERSION"},
        {"-deployfinish", 16, "DEPLOYFINISH"},
        {"-verify", 17, "VERIFY"},
        {"-isselfupdate", 19, "ISSELFUPDATE"},
        {"-configure stage", 20, "CONFIGURE"},
        {"-importkeys dir={root}/keys", 22, "IMPORTKEYS"},
        {"-importconfigfromwpk", 23, "IMPORTCONFIGFROMWPK"},
        {"-clearombrixcreds", 26, "CLEAROMBRIXCREDS"},
        {"-addcertificate {root}/cfg.dat", 27, "ADDCERTIFICATE"},
        {"-clearcertificate", 28, "CLEARCERTIFICATE"},
        {"appaccount delete", 29, "DELETE"},
        {"APPACCOUNT Delete", 29, "DELETE"},
        {"appaccount create -u admin -p secret", 30, "CREATE"},
        // The "-" and "/" forms reach the application-account ids too.
        {"/delete", 29, "DELETE"},
        {"-create -u admin -p secret", 30, "CREATE"},
        // The first token is dropped whatever follows the ten letters.
        {"appaccountx create -u admin -p secret", 30, "CREATE"},
        {"help", 0, ""},
        {"set mode=autostage", 0, ""},
        {"--set mode=autostage", 0, ""},
        {"- set mode=autostage", 0, ""},
        {"-", 0, ""},
        {"appaccount", 0, ""},
        {"appaccount   ", 0, ""},
        {"appaccount  create -u a -p b", 0, ""}, // the empty token after the prefix is the word
        {"-appaccount create", 0, ""},
        {"-recover", 0, ""},
        {"-schedule", 0, ""},
        {"-nosuchcommand", 0, ""},
        {" -help", 0, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CCommandLineParser::commandIdOf(q(row.text)), row.id) << row.text << ": the id main judges by";
        const HSharedPtr command = parse(row.text);
        if (row.id == 0) {
            EXPECT_TRUE(command.isNull()) << row.text;
            continue;
        }
        ASSERT_FALSE(command.isNull()) << row.text;
        bool found = false;
        EXPECT_EQ(command->className(), "command") << row.text;
        EXPECT_EQ(command->getInt(q("command_index"), found), row.id) << row.text;
        EXPECT_EQ(s(command->getString(q("command_name"), found)), row.word) << row.text;
    }
}

TEST_F(ParserTest, RestIsTrimmedAfterTheJoin)
{
    const HSharedPtr command = parse("-status   serversettings");
    ASSERT_FALSE(command.isNull());
    EXPECT_EQ(parameters(command), "SERVERSETTINGS=@-1");
    // Inner runs of blanks survive: the path keeps its two blanks.
    nuvtest::writeFile(nuvtest::root() + "/two  blanks.dat", "x");
    const HSharedPtr file = parse("-importconfig   {root}/two  blanks.dat  ");
    ASSERT_FALSE(file.isNull());
    EXPECT_EQ(parameters(file), commandstest::rooted("FILENAME={root}/two  blanks.dat@-1"));
}

TEST_F(ParserTest, RefusalsAreLoggedNeverPrinted)
{
    struct Row
    {
        const char* text;
        const char* logLine;
    };
    const Row rows[] = {
        {"", "No command provided"},
        {"help", "Command help is invalid"},
        {"-nosuch x=1", "Command NOSUCH is invalid"},
        {"- set", "Command  is invalid"},
        {"-set mode", "at the end of the parseSingleCommand status is false"},
    };
    for (const Row& row : rows) {
        clearLog();
        const std::string printed = nuvtest::captureStdout([&] { EXPECT_TRUE(parse(row.text).isNull()); });
        EXPECT_EQ(printed, "") << row.text;
        EXPECT_TRUE(logged(row.logLine)) << row.text << "\n" << logText();
        if (*row.text != 0) {
            EXPECT_TRUE(logged("at the end of the parseSingleCommand status is false")) << row.text;
        }
    }
}

TEST_F(ParserTest, ASecondParseStartsTheCommandOver)
{
    ASSERT_FALSE(parse("-set mode=autostage").isNull());
    nuvtest::captureStdout([&] { EXPECT_TRUE(parse("-set mode=sometimes").isNull()); });
    EXPECT_TRUE(m_parser.getCommandObject().isNull()) << "a refused line leaves no command object";
    const HSharedPtr again = parse("-status serversettings");
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(parameters(again), "SERVERSETTINGS=@-1") << "nothing of the earlier lines stays";
}

// What main and the application take out before the line is read, and the id of a line
// that validation refuses.
TEST(ParserWithoutCommand, TheLaunchersSwitchesGoAndTheIdNeedsNoValidation)
{
    QStringList line{q("--silent"),   q("-installer"), q("-Stage"),  q("--SILENT"),
                     q("-Installer"), q("-installer"), q("--silent")};
    CCommandLineParser::dropLauncherSwitches(line);
    EXPECT_EQ(line, QStringList({q("-Stage"), q("--SILENT"), q("-Installer"), q("--silent")}));
    EXPECT_EQ(CCommandLineParser::commandIdOf(q("-set mode")), CMD_SET);
    EXPECT_EQ(CCommandLineParser::commandIdOf(QString()), CMD_NONE);
}

TEST(ParserWithoutCommand, HasNoCommandObject)
{
    CCommandLineParser parser(nullptr);
    EXPECT_TRUE(parser.getCommandObject().isNull());
}
