/*
 * Drives validateSetKeyValue with tables of keys and values and compares four effects of a call:
 * the answer, the value it leaves behind, what is printed and what is logged. The value goes in as
 * a modifiable QString because an accepted value can be rewritten to another spelling. The log is
 * shared by the rows of a table, so it is cleared before each of them. The last test builds the
 * user and internal key maps and checks that their names and indexes do not collide.
 */
#include "commandstest.h"
#include "setkey.h"

#include <QSet>

using commandstest::q;
using commandstest::s;

namespace {

// Adds nothing to its base, which supplies the log helpers clearLog, logged and logText; it gives
// the tests below a suite name of their own.
class SetKeyTest : public commandstest::CommandTest
{
};

// Builds the refusal text for a numeric key, with both bounds themselves accepted: range(2, 1440)
// ends in "(2-1440)", and the table takes 2 and 1440 but refuses 1 and 1441.
std::string range(int low, int high)
{
    return "Invalid options: Value given is out of range (" + std::to_string(low) + "-" + std::to_string(high) + ")";
}

} // namespace

TEST_F(SetKeyTest, EveryKeyWithItsBoundsAndMessages)
{
    struct Row
    {
        int key;
        std::string value;
        bool accepted;
        const char* message; // printed and logged on refusal; "" for none
        const char* after;   // the value as the check leaves it; nullptr: unchanged
    };
    // These strings must outlive the table, because a Row stores the bare c_str() pointer; calling
    // range() inside a row would leave that pointer dangling.
    const std::string polling = range(2, 1440);
    const std::string delay = range(60, 3600);
    const std::string retries = range(0, 10);
    const char* mode = "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot";
    const char* force = "Invalid options: Supported values are DOWNGRADE, REWRITE, FIRMWARE, SOFTWARE, ALL or None";
    const char* flag = "Invalid options: Supported values are true or false";
    const char* optional = "Invalid options: Supported values are SNMP, WRM, WBEM, or None";
    const char* action = "Invalid options: Supported values for rebootaction are Always, Never or IfNeeded";
    const char* message = "Invalid options: Maximum allowed length for rebootmessage is 256 characters";
    const char* uri = "Invalid options: Baselineuri value must start with http/https and end with .iso";
    // Numeric keys are tried at both bounds and one step outside them. 4294967326 is 2^32 + 30, so
    // a conversion that wrapped round would read 30 and accept it. Text that is no number reads as
    // 0, which the polling interval refuses, as its range starts at 2, and the retry count
    // accepts, as its range starts at 0. In a force list "all" absorbs the other items, so
    // "firmware,all" becomes "ALL", while an empty item between two commas refuses the whole list.
    const Row rows[] = {
        {SK_POLLINGINTERVALINMINUTES, "1", false, polling.c_str(), nullptr},
        {SK_POLLINGINTERVALINMINUTES, "2", true, "", nullptr},
        {SK_POLLINGINTERVALINMINUTES, "1440", true, "", nullptr},
        {SK_POLLINGINTERVALINMINUTES, "+30", true, "", nullptr},
        {SK_POLLINGINTERVALINMINUTES, "1441", false, polling.c_str(), nullptr},
        {SK_POLLINGINTERVALINMINUTES, "abc", false, polling.c_str(), nullptr},
        {SK_POLLINGINTERVALINMINUTES, "4294967326", false, polling.c_str(), nullptr}, // beyond int: reads 0
        {SK_MODE, "autostage", true, "", nullptr},
        {SK_MODE, "AutoDeploy", true, "", nullptr},
        {SK_MODE, "AUTODEPLOYREBOOT", true, "", nullptr},
        {SK_MODE, "ondemand", true, "", nullptr},
        {SK_MODE, "auto", false, mode, nullptr},
        {SK_MODE, "", false, mode, nullptr},
        {SK_STAGINGDIRECTORY, "/scratch/stage", true, "", nullptr},
        {SK_STAGINGDIRECTORY, "", false, "Invalid options: Staging directory path cannot be empty", nullptr},
        {SK_FORCE, "firmware,software", true, "", nullptr},
        {SK_FORCE, "Downgrade,REWRITE", true, "", nullptr},
        {SK_FORCE, "firmware,all", true, "", "ALL"},
        {SK_FORCE, "none", true, "", nullptr},
        {SK_FORCE, "firmware,,software", false, force, nullptr},
        {SK_FORCE, "", false, force, nullptr},
        {SK_FORCE, "everything", false, force, nullptr},
        {SK_IGNOREWARNINGS, "True", true, "", nullptr},
        {SK_IGNOREWARNINGS, "yes", false, flag, nullptr},
        {SK_SAVELOGS, "false", true, "", nullptr},
        {SK_SAVELOGS, "yes", false, flag, nullptr},
        {SK_TPMBYPASSFLAG, "TRUE", true, "", nullptr},
        {SK_TPMBYPASSFLAG, "1", false, flag, nullptr},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "True", true, "", nullptr},
        {SK_ENABLEOMBRIXQUEUEDUPDATES, "yes", false, flag, nullptr},
        {SK_OPTIONALCOMPONENTS, "snmp,wbem", true, "", nullptr},
        {SK_OPTIONALCOMPONENTS, "WRM", true, "", nullptr},
        {SK_OPTIONALCOMPONENTS, "None", true, "", nullptr},
        {SK_OPTIONALCOMPONENTS, "SNMP;WBEM", false, optional, nullptr},
        {SK_OPTIONALCOMPONENTS, "", false, optional, nullptr},
        {SK_ACTION, "Yes", true, "", nullptr},
        {SK_ACTION, "no", true, "", nullptr},
        {SK_ACTION, "ifneeded", true, "", nullptr},
        {SK_ACTION, "ALWAYS", true, "", nullptr},
        {SK_ACTION, "never", true, "", nullptr},
        {SK_ACTION, "sometimes", false, action, nullptr},
        {SK_REBOOTMESSAGE, std::string(256, 'm'), true, "", nullptr},
        {SK_REBOOTMESSAGE, "", true, "", nullptr},
        {SK_REBOOTMESSAGE, std::string(257, 'm'), false, message, nullptr},
        // Characters are UTF-16 units: 128 signs outside the basic plane fill the limit.
        {SK_REBOOTMESSAGE,
         [] {
             // Each sign is four bytes in UTF-8 and two UTF-16 units, so 128 of them make 512
             // bytes but 256 units and are accepted. The next row has 255 letters and one sign,
             // 257 units, and is refused although it holds 256 signs and letters.
             std::string t;
             for (int i = 0; i < 128; ++i) {
                 t += "\xF0\x9F\x98\x80";
             }
             return t;
         }(),
         true, "", nullptr},
        {SK_REBOOTMESSAGE, std::string(255, 'm') + "\xF0\x9F\x98\x80", false, message, nullptr},
        {SK_REBOOTDELAY, "59", false, delay.c_str(), nullptr},
        {SK_REBOOTDELAY, "60", true, "", nullptr},
        {SK_REBOOTDELAY, "3600", true, "", nullptr},
        {SK_REBOOTDELAY, "3601", false, delay.c_str(), nullptr},
        {SK_BASELINEURI, "none", true, "", nullptr},
        {SK_BASELINEURI, "HTTPS://host/b.ISO", true, "", nullptr},
        {SK_BASELINEURI, "http://host/get?file=b.iso", true, "", nullptr},
        {SK_BASELINEURI, "ftp://host/b.iso", false, uri, nullptr},
        {SK_BASELINEURI, "https://host/b.iso.zip", false, uri, nullptr},
        {SK_BASELINEURI, "", false, uri, nullptr},
        {SK_STAGERETRYCOUNT, "0", true, "", nullptr},
        {SK_STAGERETRYCOUNT, "10", true, "", nullptr},
        {SK_STAGERETRYCOUNT, "abc", true, "", nullptr}, // reads as 0
        {SK_STAGERETRYCOUNT, "11", false, retries.c_str(), nullptr},
        {SK_STAGERETRYCOUNT, "-1", false, retries.c_str(), nullptr},
        {SK_INSTALLSTAGEOCCURREDMODE, "", true, "", nullptr},
        {SK_INSTALLSTAGEOCCURREDMODE, "none", true, "", nullptr},
        {SK_INSTALLSTAGEOCCURREDMODE, "stagedinautoombrixqueuedmode", true, "", nullptr},
        {SK_INSTALLSTAGEOCCURREDMODE, "DeployedInOnDemandMode", true, "", nullptr},
        {SK_INSTALLSTAGEOCCURREDMODE, "staged", false, "", nullptr},
        {SK_REBOOTALLOWED, "yes", true, "", "True"},
        {SK_REBOOTALLOWED, "NO", true, "", "False"},
        {SK_REBOOTALLOWED, "false", true, "", nullptr},
        {SK_REBOOTALLOWED, "TRUE", true, "", nullptr},
        {SK_REBOOTALLOWED, "maybe", false, flag, nullptr},
    };
    for (const Row& row : rows) {
        // Rows without a message expect an empty log, so a refusal left over from the row before
        // would fail them.
        clearLog();
        // A fresh copy for each row, since the call may change it; row.value keeps the original
        // for the comparison below.
        QString value = q(row.value);
        bool accepted = false;
        // The last argument, false, asks for the refusal to be printed as well as logged.
        const std::string printed =
            nuvtest::captureStdout([&] { accepted = validateSetKeyValue(row.key, value, false); });
        const std::string where = std::to_string(row.key) + " '" + row.value + "'";
        EXPECT_EQ(accepted, row.accepted) << where;
        // The value is compared for refused rows too: a refusal has to leave it as it was given.
        EXPECT_EQ(s(value), row.after != nullptr ? row.after : row.value) << where;
        // A refusal need not carry a message: "staged" for SK_INSTALLSTAGEOCCURREDMODE is refused
        // with nothing printed or logged. Where there is one, it is printed with a single newline
        // after it.
        const std::string expected = *row.message != 0 ? std::string(row.message) + "\n" : "";
        EXPECT_EQ(printed, expected) << where;
        if (*row.message != 0) {
            EXPECT_TRUE(logged("[INFO]") && logged(row.message)) << where;
        } else {
            EXPECT_EQ(logText(), "") << where;
        }
    }
}

TEST_F(SetKeyTest, KeysWithoutACheckAcceptAnything)
{
    // Named keys stand beside bare numbers, a negative one among them, so an index the check has
    // no rule for is accepted too and not treated as an error.
    const int unchecked[] = {0,
                             -1,
                             SK_OPERATIONREQUESTOR,
                             SK_ISSELFUPDATE,
                             SK_SELFUPDATESTATUS,
                             SK_NUVCOMPNAME,
                             SK_ZQXUPPID,
                             SK_REQUESTSTATUS,
                             SK_BASELINEVERSION,
                             SK_VERIFY,
                             SK_OMBRIXUSERNAME,
                             SK_OMBRIXPASSWORD,
                             SK_DIRECTDEPLOY,
                             SK_OMBRIXCERTIFICATE,
                             SK_UPDATESUBOPERATIONALLOWED,
                             30,
                             1000};
    for (int key : unchecked) {
        // Empty text, plain text, and text with quotes, shell characters and a newline: for these
        // keys the value must come back unchanged, neither trimmed nor escaped.
        for (const char* text : {"", "anything at all", "a'b\";$(id)\n"}) {
            QString value = q(text);
            EXPECT_TRUE(validateSetKeyValue(key, value, false)) << key << " '" << text << "'";
            EXPECT_EQ(s(value), text);
        }
    }
}

TEST_F(SetKeyTest, QuietRefusalIsOnlyLogged)
{
    // One below the lowest polling interval, so the call has to refuse it. With the quiet argument
    // true the message goes to the log alone.
    QString value = q("1");
    const std::string printed =
        nuvtest::captureStdout([&] { EXPECT_FALSE(validateSetKeyValue(SK_POLLINGINTERVALINMINUTES, value, true)); });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(logged(range(2, 1440)));
}

TEST_F(SetKeyTest, KeyMapsHoldEveryKeyOnce)
{
    SetKeyMap user;
    SetKeyMap internal;
    // Planted before the call to show that buildSetKeyMaps discards what the user map held instead
    // of adding to it.
    user.insert(q("STALE"), 99);
    buildSetKeyMaps(user, internal);
    EXPECT_FALSE(user.contains(q("STALE"))) << "the user map starts empty";
    EXPECT_EQ(user.size(), 19);
    EXPECT_EQ(internal.size(), 10);
    // Collects the indexes of both maps. The sizes 19 and 10 add up to 29 entries, so finding 29
    // distinct indexes proves that no two names share one, within a map or across them.
    QSet<int> indexes;
    for (const SetKeyMap* map : {&user, &internal}) {
        for (auto it = map->begin(); it != map->end(); ++it) {
            // The names are stored in upper case, so a caller has to convert what a user typed
            // before looking it up.
            EXPECT_EQ(it.key(), it.key().toUpper());
            indexes.insert(it.value());
        }
    }
    EXPECT_EQ(indexes.size(), 29);
    EXPECT_EQ(user.value(q("POLLINGINTERVALINMINUTES")), SK_POLLINGINTERVALINMINUTES);
    EXPECT_EQ(user.value(q("INSTALLSTAGEOCCURREDMODE")), SK_INSTALLSTAGEOCCURREDMODE);
    EXPECT_EQ(user.value(q("OMBRIXCERTIFICATE")), SK_OMBRIXCERTIFICATE);
    EXPECT_EQ(internal.value(q("OPERATIONREQUESTOR")), SK_OPERATIONREQUESTOR);
    EXPECT_EQ(internal.value(q("VERIFY")), SK_VERIFY);
    EXPECT_EQ(internal.value(q("UPDATESUBOPERATIONALLOWED")), SK_UPDATESUBOPERATIONALLOWED);
    // Ten names, as many as the internal map has entries; finding one of them in the user map
    // would mean a user could set it by name.
    for (const char* key :
         {"OPERATIONREQUESTOR", "ISSELFUPDATE", "SELFUPDATESTATUS", "NUVCOMPNAME", "ZQXUPPID", "REQUESTSTATUS",
          "BASELINEVERSION", "VERIFY", "DIRECTDEPLOY", "UPDATESUBOPERATIONALLOWED"}) {
        EXPECT_FALSE(user.contains(q(key))) << key;
    }
}
