#include "cglobal.h"
#include "nuvtest.h"
#include "xupstandin.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using nuvtest::path;

// The characters are the key bytes themselves, not hex digits; sixteen of them fit AES-128 in
// inputFile.
const std::string kKey = "0123456789abcdef"; // the 16 key bytes
// With -overridedb this text runs as stage and without it as verify; the short texts without
// DRYRUN=YES run as deploy. Tests search it for secret and REPORTDIR=/stage and replace by length,
// so a change to those parts must be carried over there.
const char kPlain[] = "SILENT=YES\nSOURCEPATH=/src\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
                      "ONFAILEDDEPENDENCY=OMITCOMPONENT\nREPORTDIR=/stage\n\n[TARGETS]\nHOST=localhost\n"
                      "USECURRENTCREDENTIAL=YES\nOMBRIX_USERNAME=admin\nOMBRIX_PASSWORD=secret\n[END]";
// SHA-256 of "secret".
const char kSecretDigest[] = "2bb1b87d13acad6621975845e70f331de99e587ba9d7a8235e210fccde5a0411";

std::string hex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because where char is signed a byte above 0x7f would be negative and index before
    // the table. Byte 0x2f gives 2 and then f.
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xf];
    }
    return out;
}

// Returns raw ciphertext as long as the plaintext. With padding off, plain must be a multiple of
// 16 bytes, and EVP_EncryptUpdate already puts out each block, so no final call follows. The key
// must have the cipher's length: 32 bytes for AES-256, 16 for AES-128.
std::string cbcEncrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& plain)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const unsigned char iv[16] = {};
    EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(plain.size() + 16, '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The key line: the key and 16 zero bytes under the all-zero AES-256 key.
std::string keyLine(const std::string& key = kKey, char filler = '\0')
{
    // 16 key bytes and 16 filler bytes make two blocks, so the line has 64 hex digits. A filler
    // other than zero makes a key line that must be refused.
    return hex(cbcEncrypt(EVP_aes_256_cbc(), std::string(32, '\0'), key + std::string(16, filler)));
}

// The input file: a leading block of the pad value, the text, the pad.
std::string inputFile(const std::string& plain, const std::string& key = kKey)
{
    // SOURCEPATH= has 11 characters, so pad is 5: sixteen bytes 0x05, the text and five bytes
    // 0x05, in all 32 bytes. For a length divisible by 16 pad is 0, the leading block is zeros and
    // nothing follows the text, unlike PKCS#7, which would add a full block.
    const size_t pad = plain.size() % 16 == 0 ? 0 : 16 - plain.size() % 16;
    const std::string block(16, static_cast<char>(pad));
    return hex(cbcEncrypt(EVP_aes_128_cbc(), key, block + plain + std::string(pad, static_cast<char>(pad))));
}

struct XupRun
{
    // Stays false when the program dies by a signal or is stopped by the time-out.
    bool finished = false;
    int code = -1;
    std::string out;
};

class StandInXup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        staging = path("/opt/nuv/staging");
        program = nuvtest::xup::install(staging);
    }

    // Runs the stand-in as the program runs the update manager: key line on standard
    // input, kept open until it ends.
    XupRun run(const std::vector<std::string>& args, const std::string& input, int timeoutMs = 20000,
               const std::string& root = std::string())
    {
        QStringList list;
        for (const std::string& a : args) {
            list << QString::fromStdString(a);
        }
        QByteArray out;
        QByteArray err;
        XupRun r;
        // staging becomes the working directory, which the recorded cwd confirms. A non-empty root
        // reaches the program as XUP_ROOT, and an empty one leaves that variable unset.
        r.finished = CGlobal::runProcessWithInput(QString::fromStdString(staging), QString::fromStdString(program),
                                                  list, QByteArray::fromStdString(input), out, err, r.code, timeoutMs,
                                                  QString::fromStdString(root), true, true);
        r.out = out.toStdString();
        return r;
    }
    // Writes the text anew to the same input.txt on each call, encrypted under kKey, and adds the
    // file arguments after the caller's. A later run() may therefore reuse the file that the last
    // call left.
    XupRun runInput(const std::string& plain, std::vector<std::string> args = {})
    {
        nuvtest::writeFile(staging + "/input.txt", inputFile(plain));
        args.push_back("-inputfileenc");
        args.push_back(staging + "/input.txt");
        return run(args, keyLine());
    }
    // Gives an empty list when the directory is missing. The order is the directory iterator's, so
    // callers look at the size or a lone element.
    static std::vector<std::string> startupReports()
    {
        std::vector<std::string> texts;
        const std::string dir = path("/var/log/xup");
        if (std::filesystem::exists(dir)) {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                texts.push_back(nuvtest::readFile(entry.path().string()));
            }
        }
        return texts;
    }

    nuvtest::ScopedEnv scale{"NUV_TIME_SCALE", "20"};
    std::string staging;
    std::string program;
};

} // namespace

TEST_F(StandInXup, TheProgramNameChoosesTheNaming)
{
    // The text ends in a line feed, but the rows expect the output without it.
    nuvtest::xup::setState("version", "output", "Nuvarro Manager\n7.4.0\n");
    struct Row
    {
        const char* name;
        int code;
        const char* output;
    } rows[] = {
        {"xup_bin_x64", 0, "Nuvarro Manager\n7.4.0"},
        {"zqxup_bin_x64", 0, "Nuvarro Manager\n7.4.0"},
        {"nuv_bin_x64", 2, ""},
    };
    for (const Row& row : rows) {
        program = staging + "/x64/" + row.name;
        nuvtest::xup::linkAs(program);
        const XupRun r = run({"-v"}, "");
        EXPECT_TRUE(r.finished) << row.name;
        EXPECT_EQ(r.code, row.code) << row.name;
        EXPECT_EQ(r.out, row.output) << row.name;
    }
    const auto calls = nuvtest::xup::calls();
    ASSERT_EQ(calls.size(), 2u) << "a name of no update-manager program records nothing";
    EXPECT_EQ(calls[1].get("program"), "zqxup_bin_x64");
    EXPECT_EQ(calls[1].get("operation"), "version");
    EXPECT_EQ(calls[1].get("cwd"), staging);
}

TEST_F(StandInXup, ReadsTheEncryptedInputAndRecordsTheCall)
{
    const XupRun stage = runInput(kPlain, {"-tpmbypass", "-overridedb"});
    ASSERT_TRUE(stage.finished);
    EXPECT_EQ(stage.code, 0);
    // Reuses the file that the stage run wrote; without that run's two flags the same text is a
    // verify.
    const XupRun verify = run({"-inputfileenc", staging + "/input.txt"}, keyLine(), 20000, "/source");
    EXPECT_EQ(verify.code, 0);
    const XupRun deploy = runInput("SILENT=YES\nSOURCEPATH=");
    EXPECT_EQ(deploy.code, 0);

    const auto calls = nuvtest::xup::calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].get("operation"), "stage");
    EXPECT_EQ(calls[0].args(),
              (std::vector<std::string>{"-tpmbypass", "-overridedb", "-inputfileenc", staging + "/input.txt"}));
    std::string masked = kPlain;
    // The six characters of the password give way to sha256: and its digest, so the record does
    // not hold the password itself.
    masked.replace(masked.find("secret"), 6, std::string("sha256:") + kSecretDigest);
    EXPECT_EQ(calls[0].get("input"), masked);
    EXPECT_EQ(calls[0].get("stdin"), "open") << "the runner keeps standard input open";
    EXPECT_FALSE(calls[0].has("XUP_ROOT"));
    EXPECT_EQ(calls[1].get("operation"), "verify");
    EXPECT_EQ(calls[1].get("XUP_ROOT"), "/source");
    EXPECT_EQ(calls[2].get("operation"), "deploy");
    EXPECT_EQ(calls[2].get("input"), "SILENT=YES\nSOURCEPATH=");
    EXPECT_TRUE(startupReports().empty());
}

TEST_F(StandInXup, InputOfAnotherFormIsABadParameterWithAStartupErrorReport)
{
    // Rows are ordered by how far the input gets: first the key line is refused, then the
    // decryption, then the text itself. The short key lacks one byte, as two hex digits are cut
    // off.
    struct Row
    {
        const char* name;
        std::string key;
        std::string file;
        const char* error;
    } rows[] = {
        {"short key", keyLine().substr(2), inputFile(kPlain), "InvalidEncryptionKey"},
        {"key without its zero padding", keyLine(kKey, 'x'), inputFile(kPlain), "InvalidEncryptionKey"},
        {"another key", keyLine("fedcba9876543210"), inputFile(kPlain), "InputFileDecryptionFailed"},
        {"not hex", keyLine(), "zz" + inputFile(kPlain).substr(2), "InputFileDecryptionFailed"},
        {"a line feed after the text", keyLine(), inputFile(kPlain) + "\n", "InputFileDecryptionFailed"},
        {"a carriage return", keyLine(), inputFile("SILENT=YES\nSOURCEPATH=/a\r"), "InvalidInputFile"},
        {"a keyword twice", keyLine(), inputFile("SOURCEPATH=/a\nSOURCEPATH=/b"), "InvalidInputFile"},
        {"an unknown keyword", keyLine(), inputFile("SOURCEPATH=/a\nBOGUS=1"), "InvalidInputFile"},
        {"no source path", keyLine(), inputFile("SILENT=YES"), "InvalidInputFile"},
        {"a line after the block", keyLine(), inputFile(std::string(kPlain) + "\nSILENT=YES"), "InvalidInputFile"},
        {"a block keyword outside the block", keyLine(), inputFile("SOURCEPATH=/a\nOMBRIX_PASSWORD=x"),
         "InvalidInputFile"},
    };
    for (const Row& row : rows) {
        // Cleared for each row, because exactly one report is expected below.
        std::filesystem::remove_all(path("/var/log/xup"));
        nuvtest::writeFile(staging + "/input.txt", row.file);
        const XupRun r = run({"-inputfileenc", staging + "/input.txt"}, row.key);
        EXPECT_EQ(r.code, 254) << row.name;
        EXPECT_EQ(nuvtest::xup::calls().back().get("error"), row.error) << row.name;
        const auto reports = startupReports();
        ASSERT_EQ(reports.size(), 1u) << row.name;
        EXPECT_NE(reports[0].find("<startuperror>true</startuperror>"), std::string::npos) << row.name;
        EXPECT_NE(reports[0].find(std::string("<errorcode>") + row.error + "</errorcode>"), std::string::npos)
            << row.name;
    }
    EXPECT_EQ(run({"-inputfileenc", staging + "/missing.txt"}, keyLine()).code, 254);
    // input.txt still holds the last row's bad text, so InvalidArgument instead of
    // InvalidInputFile shows that the argument fault is reported first.
    EXPECT_EQ(run({"-bogus", "-inputfileenc", staging + "/input.txt"}, keyLine()).code, 254);
    EXPECT_EQ(nuvtest::xup::calls().back().get("error"), "InvalidArgument");
}

TEST_F(StandInXup, EndsTheWayTheStateSays)
{
    // Exit codes are set per operation, and verify gets none, so its run below ends with 0.
    nuvtest::xup::setState("deploy", "exit", "3");
    nuvtest::xup::setState("stage", "exit", "253");
    EXPECT_EQ(runInput("SOURCEPATH=").code, 3);
    EXPECT_EQ(runInput(kPlain, {"-overridedb"}).code, 253);
    EXPECT_EQ(runInput(kPlain).code, 0) << "verify keeps the default";

    nuvtest::xup::setState("deploy", "signal", "SIGHUP");
    EXPECT_FALSE(runInput("SOURCEPATH=").finished) << "death by a signal";

    // A hang with a grandchild: the runner's time-out ends both.
    nuvtest::xup::setState("verify", "hang", "");
    EXPECT_FALSE(runInput(kPlain).finished);
    const auto pids = nuvtest::xup::recordedPids();
    // The program itself and the process it started. Either may take a moment to vanish after the
    // runner returns, hence the wait.
    ASSERT_EQ(pids.size(), 2u);
    for (const long pid : pids) {
        EXPECT_TRUE(nuvtest::waitUntil([pid] { return !nuvtest::xup::isRunning(pid); })) << pid;
    }

    // Standard input closed before the key comes: the run still ends as the state says.
    nuvtest::xup::setState("", "close-stdin", "");
    // An empty operation name ties the state to no single operation.
    nuvtest::xup::setState("", "exit", "1");
    const XupRun closed = runInput(kPlain);
    EXPECT_TRUE(closed.finished);
    EXPECT_EQ(closed.code, 1);
    EXPECT_EQ(nuvtest::xup::calls().back().get("stdin"), "closed-at-start");
}

TEST_F(StandInXup, ADetachedRunOutlivesItsStarterAndReportsAtItsEnd)
{
    nuvtest::xup::setState("deploy", "detach", "");
    // The detached run blocks at await done until openGate is called with that name, which lets
    // the test look at it before it ends.
    nuvtest::xup::setState("deploy", "steps", "await done\n");
    nuvtest::xup::setState("deploy", "installdetails", "<InstallDetails/>");
    nuvtest::xup::setState("deploy", "exit", "3");
    const XupRun starter = runInput("SOURCEPATH=");
    EXPECT_TRUE(starter.finished);
    // Exit 3 is set for deploy, yet the starter returns 0: it does not wait for the run it left
    // behind.
    EXPECT_EQ(starter.code, 0) << "the starter ends at once";
    const std::vector<long> pids = nuvtest::xup::detachedPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(nuvtest::xup::isRunning(pids[0]));
    EXPECT_EQ(nuvtest::xup::calls().size(), 1u) << "one call, recorded before it detached";
    const std::string report = path("/var/log/xup/localhost/XUP_InstallDetails.xml");
    EXPECT_FALSE(nuvtest::exists(report));
    nuvtest::xup::openGate("done");
    EXPECT_TRUE(nuvtest::waitUntil([&] { return !nuvtest::xup::isRunning(pids[0]); }));
    EXPECT_EQ(nuvtest::readFile(report), "<InstallDetails/>");
}

TEST_F(StandInXup, StepsWriteReportsInProgramTime)
{
    nuvtest::xup::setState("stage", "status", "<r><op>@OPERATION@</op><dir>@REPORTDIR@</dir></r>");
    // Carried out in order: write fills in a template, await blocks until its gate opens, rewrite
    // replaces the text but keeps the file's time, and half writes just the first half. The last
    // word of a writing step names the state that holds the template.
    nuvtest::xup::setState("stage", "steps",
                           "# one report, then its rewrites\n"
                           "write @LOGDIR@/XUP_Execution_Details_1.xml status\n"
                           "await first\n"
                           "rewrite @LOGDIR@/XUP_Execution_Details_1.xml status2\n"
                           "half @REPORTDIR@/@PREFIX@Combined_Report.xml status\n"
                           "sleep 200\n");
    nuvtest::xup::setState("stage", "status2", "<r>second</r>");
    const std::string report = path("/var/log/xup/XUP_Execution_Details_1.xml");
    nuvtest::makeDirs(path("/stage"));
    std::string plain = kPlain;
    // 16 is the length of REPORTDIR=/stage: 10 for the name with its equals sign and 6 for /stage.
    // The new path lies under the test root.
    plain.replace(plain.find("REPORTDIR=/stage"), 16, "REPORTDIR=" + path("/stage"));
    XupRun r;
    // On a thread of its own, because the run blocks at await first until the test opens that
    // gate. r is read only after join(), when the thread no longer writes it.
    std::thread runner([&] { r = runInput(plain, {"-overridedb"}); });
    ASSERT_TRUE(nuvtest::waitUntil([&] { return nuvtest::exists(report); }));
    EXPECT_EQ(nuvtest::readFile(report), "<r><op>stage</op><dir>" + path("/stage") + "</dir></r>");
    // An old time, which the rewrite must keep.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), old, 0), 0);
    nuvtest::xup::openGate("first");
    runner.join();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(nuvtest::readFile(report), "<r>second</r>");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    const std::string full = "<r><op>stage</op><dir>" + path("/stage") + "</dir></r>";
    // The cut is at size / 2, rounded down, so the XML is left unfinished, like a report caught in
    // the middle of being written.
    EXPECT_EQ(nuvtest::readFile(path("/stage/XUP_Combined_Report.xml")), full.substr(0, full.size() / 2));

    // A destination outside the root is refused.
    nuvtest::xup::setState("deploy", "steps", "write /tmp/XUP_Execution_Details_x.xml status\n");
    // The template exists, so exit code 2 comes from the destination and not from a missing state.
    nuvtest::xup::setState("deploy", "status", "x");
    EXPECT_EQ(runInput("SOURCEPATH=").code, 2);
}

TEST_F(StandInXup, TheReportsOfARunComeFromTemplates)
{
    const auto names = [](const std::string& dir) {
        std::vector<std::string> out;
        if (std::filesystem::exists(dir)) {
            for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                out.push_back(entry.path().filename().string());
            }
        }
        // Directory order is not defined; sorting by byte value puts upper case before lower, so
        // the XUP_ name comes ahead of its lower-case twin.
        std::sort(out.begin(), out.end());
        return out;
    };
    std::string plain = kPlain;
    plain.replace(plain.find("REPORTDIR=/stage"), 16, "REPORTDIR=" + path("/stage"));
    nuvtest::xup::setState("stage", "combined", "<combined>@PREFIX@</combined>");
    nuvtest::xup::setState("stage", "combined-copies", "2");
    nuvtest::xup::setState("", "details", "<executiondetails>@OPERATION@</executiondetails>");
    ASSERT_EQ(runInput(plain, {"-overridedb"}).code, 0);
    const std::vector<std::string> reports = names(path("/stage"));
    ASSERT_EQ(reports.size(), 2u) << "two whose names differ in case";
    EXPECT_EQ(reports[0].rfind("XUP_Combined_Report_", 0), 0u);
    EXPECT_EQ(reports[1], QString::fromStdString(reports[0]).toLower().toStdString());
    EXPECT_EQ(nuvtest::readFile(path("/stage/") + reports[0]), "<combined>XUP_</combined>");
    const std::vector<std::string> details = names(path("/var/log/xup"));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].rfind("XUP_Execution_Details_", 0), 0u);
    EXPECT_EQ(nuvtest::readFile(path("/var/log/xup/") + details[0]), "<executiondetails>stage</executiondetails>");

    nuvtest::xup::setState("stage", "combined-copies", "1");
    nuvtest::xup::setState("stage", "combined-offline", "");
    // Reports of the first run would hide where the new one goes. With combined-offline it lands
    // under /tmp/ZQXUP/localhost, and the report directory stays empty or absent, which names()
    // treats alike.
    std::filesystem::remove_all(path("/stage"));
    ASSERT_EQ(runInput(plain, {"-overridedb"}).code, 0);
    EXPECT_TRUE(names(path("/stage")).empty());
    EXPECT_EQ(names(path("/tmp/ZQXUP/localhost")).size(), 1u);

    nuvtest::xup::setState("deploy", "installdetails", "<installdetails>@PREFIX@</installdetails>");
    ASSERT_EQ(runInput("SOURCEPATH=/src").code, 0);
    EXPECT_EQ(nuvtest::readFile(path("/var/log/xup/localhost/XUP_InstallDetails.xml")),
              "<installdetails>XUP_</installdetails>");
    // Passing false picks the other naming, with the prefix ZQXUP_ and the log directory
    // /var/zq/log. program must be set again, as run() starts whatever it names.
    program = nuvtest::xup::install(staging, false);
    ASSERT_EQ(runInput("SOURCEPATH=/src").code, 0);
    EXPECT_EQ(nuvtest::readFile(path("/var/zq/log/localhost/ZQXUP_InstallDetails.xml")),
              "<installdetails>ZQXUP_</installdetails>");
}

TEST_F(StandInXup, ServiceNamesIdleUntilTerminated)
{
    const std::string service = staging + "/x64/xup_service_x64";
    nuvtest::xup::linkAs(service);
    qint64 pid = -1;
    ASSERT_TRUE(
        CGlobal::startDetachedProcess(QString::fromStdString(staging), QString::fromStdString(service), {}, pid));
    // The recorded call shows that the program has started up; before that, finding the pid alive
    // would prove little.
    ASSERT_TRUE(nuvtest::waitUntil([] { return !nuvtest::xup::calls().empty(); }));
    EXPECT_EQ(nuvtest::xup::calls()[0].get("operation"), "service");
    ::usleep(100000);
    EXPECT_TRUE(nuvtest::xup::isRunning(pid));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(nuvtest::waitUntil([pid] { return !nuvtest::xup::isRunning(pid); }));
}
