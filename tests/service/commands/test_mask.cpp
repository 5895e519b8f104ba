#include "ccommandtextmask.h"
#include "commandstest.h"

#include <vector>

using commandstest::q;
using commandstest::s;

namespace {

class MaskTest : public commandstest::CommandTest
{
};

} // namespace

TEST_F(MaskTest, PasswordValuesAreMasked)
{
    struct Row
    {
        const char* text;
        const char* masked;
    };
    const Row rows[] = {
        {"-set ombrixpassword=hunter2 mode=autostage", "-set ombrixpassword=<********> mode=autostage"},
        {"-set OMBRIXPASSWORD=a=b", "-set OMBRIXPASSWORD=<********>"},
        {"-status newPassword=x", "-status newPassword=<********>"},
        {"-set ombrixpassword=", "-set ombrixpassword=<********>"},
        {"appaccount create -u admin -p hunter2", "appaccount create -u admin -p <********>"},
        {"appaccount create -P hunter2 -u admin", "appaccount create -P <********> -u admin"},
        // A name without "=" takes the next token as its value, as the checks read it.
        {"-status ombrixpassword hunter2", "-status ombrixpassword <********>"},
        // A password typed with blanks: every piece up to the next parameter.
        {"-set ombrixpassword=hunter 2  x mode=ondemand",
         "-set ombrixpassword=<********> <********> <********> <********> mode=ondemand"},
        {"-set baselineuri=https://user:hunter2@host/b.iso", "-set baselineuri=https://<********>host/b.iso"},
        {"-stage simulate", "-stage simulate"},
        {"appaccount create -u admin -p", "appaccount create -u admin -p"},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(s(CCommandTextMask::mask(q(row.text))), row.masked) << row.text;
    }
}

TEST_F(MaskTest, LoggedCommandTextsHoldNoPassword)
{
    nuvtest::writeFile(nuvtest::root() + "/cfg.dat", "x");
    const char* lines[] = {
        "set ombrixpassword=hunter2",
        "-ombrixpassword=hunter2",
        "/OMBRIXPASSWORD hunter2",
        "appaccount -p hunter2",
        "-deployfinish ombrixpassword hunter2",
        "-deployfinish nuvreturncode=1 ombrixpassword=hunter2",
        "-status ombrixpassword=hunter2 ombrixusername=admin",
        "-set ombrixpassword=hunter2 mode=nosuch",
        "appaccount create -u admin -p hunter2",
        "nuv -set baselineuri=https://admin:hunter2@host/b.iso",
    };
    for (const char* line : lines) {
        nuvtest::captureStdout([&] { parse(line); });
    }
    EXPECT_TRUE(logged("Command set ombrixpassword=<********> is invalid"));
    EXPECT_TRUE(logged("Command OMBRIXPASSWORD=<********> is invalid"));
    EXPECT_EQ(logText().find("hunter2"), std::string::npos) << logText();
    EXPECT_FALSE(fileLogged("hunter2"));
}

TEST_F(MaskTest, PasswordsAreWipedFromTheProcessArgumentVector)
{
    struct Row
    {
        std::vector<std::string> arguments;
        std::vector<std::string> shown; // each argument up to its first NUL
    };
    const Row rows[] = {
        {{"nuv", "-set", "ombrixusername=admin", "ombrixpassword=hunter2"},
         {"nuv", "-set", "ombrixusername=admin", "ombrixpassword="}},
        {{"nuv", "appaccount", "create", "-u", "admin", "-p", "hunter2"},
         {"nuv", "appaccount", "create", "-u", "admin", "-p", ""}},
        // One argument holding the whole command, a password with blanks.
        {{"nuv", "-set ombrixpassword=hunter 2 mode=ondemand"}, {"nuv", "-set ombrixpassword="}},
        {{"nuv", "-set", "baselineuri=https://admin:hunter2@host/b.iso"}, {"nuv", "-set", "baselineuri=https://"}},
        {{"nuv", "-stage", "simulate"}, {"nuv", "-stage", "simulate"}},
        {{"ombrixpassword=kept"}, {"ombrixpassword=kept"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> storage = row.arguments;
        std::vector<char*> argv;
        for (std::string& argument : storage) {
            argv.push_back(&argument[0]);
        }
        CCommandTextMask::hideSecretArguments(static_cast<int>(argv.size()), argv.data());
        for (size_t i = 0; i < storage.size(); ++i) {
            EXPECT_EQ(std::string(argv[i]), row.shown[i]) << row.arguments[i];
            // The length stays, and nothing of the secret is left behind the NUL.
            EXPECT_EQ(storage[i].size(), row.arguments[i].size());
            EXPECT_EQ(storage[i].find("hunter"), std::string::npos) << row.arguments[i];
        }
    }
}
