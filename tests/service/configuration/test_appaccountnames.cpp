// "appaccount create" run by the installed program with a user name and a password that
// hold the flags' letters: the account is made, the password shown nowhere.
#include "configtest.h"

#include "jsontext.h"
#include "nuvtest.h"
#include "swtpm.h"

#include <gtest/gtest.h>

TEST(AppAccountNames, AUserNameOrPasswordHoldingAFlagMakesTheAccount)
{
    const configtest::Host host;
    const nuvtest::Swtpm tpm;
    const std::string user = "Ab-pq1";
    const std::string password = "Secret-Pass1-u";
    host.sim().addAccount(user, password);
    const struct
    {
        std::vector<std::string> arguments;
        const char* told;
    } rows[] = {
        {{"appaccount", "create", "-u", user, "-p", password},
         "App account successfully created in Ombrix and stored in TPM. Use the command nuv appaccount delete to "
         "delete the app account from TPM\n"},
        {{"appaccount", "create", "-p", password, "-u", user}, "App account already exists\n"},
    };
    for (const auto& row : rows) {
        const nuvtest::E2eHost::Run run = host.run(row.arguments, "", {{"NUV_TPM_TCTI", tpm.tctiSetting()}});
        EXPECT_EQ(run.exitCode, 0) << run.console << run.log;
        EXPECT_EQ(run.console, row.told);
        EXPECT_EQ(configtest::whereShown(host, run, password), "");
    }
    EXPECT_EQ(nuvtest::parseJson(host.sim().control(R"({"cmd":"app-accounts"})"))["accounts"].size(), 1u);
}
