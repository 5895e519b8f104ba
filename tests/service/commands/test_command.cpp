#include "ccommand.h"
#include "cglobal.h"
#include "commandid.h"
#include "commandstest.h"

#include <QDir>

using commandstest::parameters;
using commandstest::q;
using commandstest::rooted;
using commandstest::s;

namespace {

class CommandObjectTest : public commandstest::CommandTest
{
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        nuvtest::writeFile(nuvtest::root() + "/cfg dat", "[<MODE>]\nautostage\n");
        nuvtest::writeFile(nuvtest::root() + "/plain", "not a directory");
        nuvtest::makeDirs(nuvtest::root() + "/keys");
        nuvtest::makeDirs(nuvtest::root() + "/more keys");
    }
    void TearDown() override
    {
        gEsxi700 = false;
        CommandTest::TearDown();
    }
};

struct Row
{
    const char* text;
    bool accepted;
    const char* recorded; // parameters(), "{root}" replaced; only read when accepted
};

} // namespace

TEST_F(CommandObjectTest, ParametersAcceptedPerCommand)
{
    const Row rows[] = {
        {"-help", true, ""},
        {"-help me", false, ""},
        {"-status", true, ""},
        {"-status serversettings", true, "SERVERSETTINGS=@-1"},
        {"-status serversettings=yes", true, "SERVERSETTINGS=yes@-1"},
        {"-status ombrixusername=admin ombrixpassword=pw", true, "OMBRIXUSERNAME=admin@-1|OMBRIXPASSWORD=pw@-1"},
        {"-status ombrixcertificate=/c.pem", true, "OMBRIXCERTIFICATE=/c.pem@-1"},
        {"-status simulate", false, ""},
        // A value holding "-p" turns the whole rest into the "-u"/"-p" form.
        {"-status ombrixusername=admin ombrixpassword=se-pw", false, ""},
        {"-stage simulate", true, "SIMULATE=@-1"},
        {"-stage simulate force", false, ""},
        {"-deploy noautoverify=1 simulate", true, "NOAUTOVERIFY=1@-1|SIMULATE=@-1"},
        {"-deploy offlinehighsecurity", true, "OFFLINEHIGHSECURITY=@-1"},
        {"-deploy force", false, ""},
        {"-deployreboot noautoverify", true, "NOAUTOVERIFY=@-1"},
        {"-deployreboot simulate", false, ""},
        {"-set mode=autostage pollingintervalinminutes=30", true, "MODE=autostage@2|POLLINGINTERVALINMINUTES=30@1"},
        {"-set Force=firmware,ALL", true, "FORCE=ALL@4"},
        {"-set rebootallowed=yes", true, "REBOOTALLOWED=True@23"},
        {"-set ombrixusername=admin ombrixpassword=a=b=c", true, "OMBRIXUSERNAME=admin@25|OMBRIXPASSWORD=a=b=c@26"},
        // Split at the first "=" only: a baseline address with a query keeps it.
        {"-set baselineuri=https://host/get?name=b.iso", true, "BASELINEURI=https://host/get?name=b.iso@10"},
        {"-set installstageoccurredmode=", true, "INSTALLSTAGEOCCURREDMODE=@21"},
        // The value is trimmed before its check, so what is checked is what is recorded.
        {"-set stagingdirectory=\t", false, ""},
        {"-set mode=autostage\r", true, "MODE=autostage@2"},
        {"-set", false, ""},
        {"-set mode", false, ""},
        {"-set operationrequestor=x", false, ""},
        {"-set rebootmessage=Hello world", false, ""},
        {"-set mode=autostage nosuchkey", false, ""},
        {"-set mode=autostage  pollingintervalinminutes=30", false, ""}, // the empty token is no key
        {"-importconfig", false, ""},
        {"-importconfig {root}/missing.dat", false, ""},
        {"-importconfig {root}/cfg dat", true, "FILENAME={root}/cfg dat@-1"},
        {"-addcertificate {root}/keys", true, "FILENAME={root}/keys@-1"},
        {"-exportconfig", true, "FILENAME=@-1"},
        {"-exportconfig {root}/cfg dat", true, "FILENAME={root}/cfg dat@-1"},
        {"-register", true, ""},
        {"-register now", false, ""},
        {"-deregister", true, ""},
        {"-clearstaging ombrixusername=a ombrixpassword=b", true, "OMBRIXUSERNAME=a@-1|OMBRIXPASSWORD=b@-1"},
        {"-clearstaging ombrixcertificate=c", false, ""},
        {"-activate force", true, "FORCE=@-1"},
        {"-activate simulate", false, ""},
        {"-verify ombrixusername=a force", true, "OMBRIXUSERNAME=a@-1|FORCE=@-1"},
        {"-stop ombrixusername=a", true, "OMBRIXUSERNAME=a@-1"},
        {"-start", true, ""},
        {"-start force", false, ""},
        {"-version SHORT", true, "SHORT=@-1"},
        {"-version short", true, "short=@-1"},
        {"-version long", false, ""},
        {"-deployfinish", true, ""},
        {"-deployfinish nuvreturncode=3", true, "NUVRETURNCODE=3@-1"},
        {"-deployfinish nuvreturncode", false, ""},
        {"-deployfinish nuvreturncode=", false, ""},
        {"-deployfinish simulate", false, ""},
        {"-deployfinish simulate nuvreturncode=3", false, ""},
        {"-deployfinish nuvreturncode=3 simulate", false, ""},
        {"-isselfupdate", true, ""},
        {"-isselfupdate now", false, ""},
        {"-configure options=bios,localstorage stage", true, "OPTIONS=bios,localstorage@-1|STAGE=@-1"},
        {"-configure serversettings options=LocalStorage", true, "SERVERSETTINGS=@-1|OPTIONS=LocalStorage@-1"},
        {"-configure options=none", false, ""},
        {"-configure options", false, ""},
        {"-configure", false, ""},
        {"-configure stage reboot", false, ""},
        {"-importkeys dir={root}/keys", true, "IMPORTKEYS={root}/keys@-1"},
        {"-importkeys DIR={root}/keys dir={root}/plain", true, "IMPORTKEYS={root}/keys@-1|IMPORTKEYS={root}/plain@-1"},
        {"-importkeys {root}/keys", false, ""},
        {"-importkeys dir={root}/missing", false, ""},
        {"-importkeys dir=", false, ""},
        {"-importkeys", false, ""},
        {"-importconfigfromwpk", true, ""},
        {"-clearombrixcreds", true, ""},
        {"-clearcertificate x", false, ""},
        {"appaccount delete", true, ""},
        {"appaccount delete now", false, ""},
        // The value tokens after "-u" and "-p" are taken as values and skipped as names.
        {"appaccount create -u admin -p s3cret", true, "-U=admin@-1|-P=s3cret@-1"},
        // The "-u"/"-p" form is found by exact case: "-U" is a bare name whose value token
        // is then checked as a name.
        {"appaccount create -U admin", false, ""},
        {"appaccount create", false, ""},
        {"appaccount create user=admin", false, ""},
    };
    for (const Row& row : rows) {
        const HSharedPtr command = parse(row.text);
        EXPECT_EQ(!command.isNull(), row.accepted) << row.text;
        if (!command.isNull()) {
            EXPECT_EQ(parameters(command), rooted(row.recorded)) << row.text;
        }
    }
}

TEST_F(CommandObjectTest, SetPrintsTheValueRefusalAndStillChecksTheLaterKeys)
{
    std::string printed =
        nuvtest::captureStdout([&] { EXPECT_TRUE(parse("-set nosuchkey=1 pollingintervalinminutes=1").isNull()); });
    EXPECT_EQ(printed, "Invalid options: Value given is out of range (2-1440)\n");
    // A refused value ends the check: the key after it is not looked at.
    printed =
        nuvtest::captureStdout([&] { EXPECT_TRUE(parse("-set rebootdelay=1 pollingintervalinminutes=1").isNull()); });
    EXPECT_EQ(printed, "Invalid options: Value given is out of range (60-3600)\n");
    // No message of its own for a key without "=" or an empty line.
    printed = nuvtest::captureStdout([&] {
        EXPECT_TRUE(parse("-set mode").isNull());
        EXPECT_TRUE(parse("-set").isNull());
    });
    EXPECT_EQ(printed, "");
}

TEST_F(CommandObjectTest, ExportCreatesTheMissingDirectory)
{
    clearLog();
    const HSharedPtr command = parse("-exportconfig {root}/new/dir/cfg.dat");
    ASSERT_FALSE(command.isNull());
    EXPECT_TRUE(QDir(q(nuvtest::root() + "/new/dir")).exists());
    EXPECT_FALSE(nuvtest::exists(nuvtest::root() + "/new/dir/cfg.dat")) << "the export writes the file, not the check";
    EXPECT_TRUE(logged(rooted("Absolute path of the file is {root}/new/dir")));
    EXPECT_TRUE(logged("Successfully created the location provided"));

    clearLog();
    EXPECT_TRUE(parse("-exportconfig {root}/plain/sub/cfg.dat").isNull());
    EXPECT_TRUE(logged("Could not create the provided location"));
    EXPECT_TRUE(m_parser.getCommandObject().isNull());
}

TEST_F(CommandObjectTest, Esxi700RefusesTheServiceCommands)
{
    gEsxi700 = true;
    for (const char* text : {"-register", "-stop", "/START", "-start ombrixusername=a"}) {
        EXPECT_TRUE(parse(text).isNull()) << text;
    }
    for (const char* text : {"-deregister", "-status", "-set mode=autostage"}) {
        EXPECT_FALSE(parse(text).isNull()) << text;
    }
}

TEST_F(CommandObjectTest, ChecksLogWhatTheyRead)
{
    clearLog();
    ASSERT_FALSE(parse("-status").isNull());
    EXPECT_TRUE(logged("Inside the validate parameter check for status"));
    clearLog();
    ASSERT_FALSE(parse("-deployfinish nuvreturncode=96").isNull());
    EXPECT_TRUE(logged("Inside validateParametersInstallFinishCommand rest of the command nuvreturncode=96"));
    EXPECT_TRUE(logged("Parameter name NUVRETURNCODE"));
    EXPECT_TRUE(logged("Parameter value 96"));
}

TEST_F(CommandObjectTest, IdsWithoutAWordAndTheQueuedUpdateCheck)
{
    for (int id : {int(CMD_NONE), int(CMD_RECOVER), int(CMD_SCHEDULE), 24, 31, -1}) {
        CCommand command(id, q("X"), QString(), nullptr);
        EXPECT_FALSE(command.validate()) << id;
        EXPECT_FALSE(command.commandObject()->hasMember(q("command_name"))) << id;
    }
    clearLog();
    CCommand queued(CMD_OMBRIXQUEUEDUPDATE, QString(), q("nuvreturncode=96"), nullptr);
    ASSERT_TRUE(queued.validate());
    EXPECT_TRUE(logged("Inside validateParametersOmbrixQueuedUpdateCommand rest of the command nuvreturncode=96"));
    EXPECT_EQ(parameters(queued.commandObject()), "NUVRETURNCODE=96@-1");

    // The program's own "-set mode=autostage" after an installation, and a reuse.
    CCommand set(CMD_SET, q("SET"), q("mode=autostage"), nullptr);
    ASSERT_TRUE(set.validate());
    EXPECT_EQ(parameters(set.commandObject()), "MODE=autostage@2");
    set.init(CMD_STATUS, q("STATUS"), QString());
    EXPECT_FALSE(set.commandObject()->hasMember(q("command_name"))) << "init starts with an empty object";
    ASSERT_TRUE(set.validate());
    EXPECT_EQ(parameters(set.commandObject()), "");
}

// Nothing of a command line is ever run: hostile values are kept byte for byte and no
// shell sees them.
TEST_F(CommandObjectTest, HostileValuesReachNoShell)
{
    const std::string marker = nuvtest::root() + "/pwned";
    nuvtest::writeFile(nuvtest::root() + "/a'b\"c;d$(x)", "x");
    const Row rows[] = {
        {"-set stagingdirectory=/x;touch${IFS}{root}/pwned", true, "STAGINGDIRECTORY=/x;touch${IFS}{root}/pwned@3"},
        {"-set rebootmessage=$(touch${IFS}{root}/pwned)`touch${IFS}{root}/pwned`", true,
         "REBOOTMESSAGE=$(touch${IFS}{root}/pwned)`touch${IFS}{root}/pwned`@8"},
        {"-set rebootmessage='\";\n\ntouch${IFS}{root}/pwned", true, "REBOOTMESSAGE='\";\n\ntouch${IFS}{root}/pwned@8"},
        {"-set baselineuri=http://h/$(touch${IFS}{root}/pwned).iso", true,
         "BASELINEURI=http://h/$(touch${IFS}{root}/pwned).iso@10"},
        {"-set mode=autostage;touch${IFS}{root}/pwned", false, ""},
        {"-importconfig {root}/a'b\"c;d$(x)", true, "FILENAME={root}/a'b\"c;d$(x)@-1"},
        {"-exportconfig {root}/out/$(touch${IFS}{root}/pwned);`id`/cfg.dat", true,
         "FILENAME={root}/out/$(touch${IFS}{root}/pwned);`id`/cfg.dat@-1"},
        {"-importkeys dir={root}/keys;touch${IFS}{root}/pwned", false, ""},
        {"-configure options=bios;touch${IFS}{root}/pwned", true, "OPTIONS=bios;touch${IFS}{root}/pwned@-1"},
        {"appaccount create -u $(id) -p ';touch${IFS}{root}/pwned", true,
         "-U=$(id)@-1|-P=';touch${IFS}{root}/pwned@-1"},
    };
    for (const Row& row : rows) {
        HSharedPtr command;
        nuvtest::captureStdout([&] { command = parse(row.text); });
        EXPECT_EQ(!command.isNull(), row.accepted) << row.text;
        if (!command.isNull()) {
            EXPECT_EQ(parameters(command), rooted(row.recorded)) << row.text;
        }
        EXPECT_FALSE(nuvtest::exists(marker)) << row.text;
    }
    // The export's directory is made with exactly the name typed.
    EXPECT_TRUE(QDir(q(rooted("{root}/out/$(touch${IFS}{root}/pwned);`id`"))).exists());
}
