// "appaccount create" in its flag form: the token after "-u" or "-p" is that flag's
// value, whatever it holds, and no password reaches a logged text.
#include "ccommandtextmask.h"
#include "commandstest.h"

using commandstest::parameters;
using commandstest::q;
using commandstest::s;

using AppAccountFlags = commandstest::CommandTest;

TEST_F(AppAccountFlags, AValueHoldingAFlagIsTheValueAndNoFlag)
{
    const struct
    {
        const char* text;
        const char* recorded; // nullptr: refused
    } rows[] = {
        {"appaccount create -u Ab-pq1 -p s3cret", "-U=Ab-pq1@-1|-P=s3cret@-1"},
        {"appaccount create -u admin -p Secret-Pass1", "-U=admin@-1|-P=Secret-Pass1@-1"},
        {"appaccount create -p Secret-Pass1 -u Ab-pq1", "-P=Secret-Pass1@-1|-U=Ab-pq1@-1"},
        {"appaccount create -u x-user -p Pw-P-U1", "-U=x-user@-1|-P=Pw-P-U1@-1"},
        {"appaccount create -u Ab-Pq1 -p -u", "-U=Ab-Pq1@-1|-P=-u@-1"},
        // A missing password is asked for later; of two, the executor takes the later.
        {"appaccount create -u Ab-pq1 -p", "-U=Ab-pq1@-1|-P=@-1"},
        {"appaccount create -u admin -p a-p -p b-u", "-U=admin@-1|-P=a-p@-1|-P=b-u@-1"},
        // Every other rule stays: a name that holds a flag but is none, the flags in
        // another case (no flag form), no flag at all, nothing at all.
        {"appaccount create -u Ab-pq1 -pass s3cret", nullptr},
        {"appaccount create -U admin -P s3cret", nullptr},
        {"appaccount create admin s3cret", nullptr},
        {"appaccount create", nullptr},
    };
    for (const auto& row : rows) {
        const HSharedPtr command = parse(row.text);
        ASSERT_EQ(command.isNull(), row.recorded == nullptr) << row.text;
        if (row.recorded != nullptr) {
            EXPECT_EQ(parameters(command), row.recorded) << row.text;
        }
    }
}

// A user name that holds "-p" takes the flag after it for its value as the mask reads
// it: the password after that flag is masked too, whatever it looks like (the process's
// argument vector is masked by the same reading).
TEST_F(AppAccountFlags, NoPasswordIsShownWhatTheNamesHold)
{
    const struct
    {
        const char* text;
        const char* masked;
    } rows[] = {
        {"appaccount create -u Ab-pq1 -p -Secret1", "appaccount create -u Ab-pq1 <********> <********>"},
        {"appaccount create -u Ab-pq1 -p a=Secret1", "appaccount create -u Ab-pq1 <********> <********>"},
        {"appaccount create -u Ab-pq1 -p /Secret1", "appaccount create -u Ab-pq1 <********> <********>"},
        {"appaccount create -p Secret-Pass1 -u Ab-pq1", "appaccount create -p <********> -u Ab-pq1"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(s(CCommandTextMask::mask(q(row.text))), row.masked) << row.text;
    }
}
