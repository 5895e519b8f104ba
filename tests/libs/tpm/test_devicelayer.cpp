/*
 * Exercises the log writer and the TPM device that finds its own route to a TPM. Connect tries the
 * NUV_TPM_TCTI setting first, then tpm0, the two access-broker libraries and at last tpmrm0.
 * ConnectionBits() shows which route won, and the log shows which ones failed. On a connected
 * device DispatchCommand sends the bytes and GetResponse then fetches the answer. Paths lie below
 * a test root, so a case can lay out devices and libraries itself, and loops that count log lines
 * delete the log before each row.
 */
#include "nuvtest.h"
#include "swtpm.h"
#include "tpm/tpm2.h"
#include "tpm/tpmtbsdevice.h"
#include "tpm/tpmtcpdevice.h"
#include "tpm/tssfilelogger.h"
#include "tpmtest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TpmCpp::ByteVec;
using TpmCpp::TpmTbsDevice;
using tpmtest::countLines;
using tpmtest::logLines;

namespace {

// Logged last, once the final route has failed too. Error 2 is ENOENT, so the text fits a missing
// device file but not one that exists and refuses access.
const char* const kNoTpmLine = "TpmTbsDevice::Connect - ERROR: Unable to open tpm0, abrmd, or tpmrm0: error 2 (No such "
                               "file or directory)";

// Uses a new Tpm2 for each draw, so no command state carries over from one to the next. The device
// is only borrowed: it must be connected already and stays open afterwards.
ByteVec randomThrough(TpmCpp::TpmDevice& device, uint16_t count)
{
    TpmCpp::Tpm2 tpm;
    tpm.SetDevice(&device);
    return tpm.GetRandom(count);
}

} // namespace

TEST(TssFileLogger, WritesOneStampedLinePerCallWithTheLevelName)
{
    // Level 9 has no name of its own and shows that an unknown level is still logged, as UNKNOWN,
    // and not dropped.
    struct Row
    {
        int level;
        const char* name;
    } rows[] = {{0, "INFO"}, {1, "DEBUG"}, {2, "ERROR"}, {3, "WARNING"}, {9, "UNKNOWN"}};
    for (const Row& row : rows) {
        TSS_LOG(row.level, "Comp", "value %d", row.level);
    }
    // Of these 2000 characters 1023 arrive in the file. The limit holds for the message text
    // alone, as the component and level come on top of it in the last check.
    TSS_LOG(TssFileLogger::Info, "Comp", "%s", std::string(2000, 'x').c_str());

    // The raw file is needed for the time stamp, because logLines() returns the lines without it.
    const std::string text = nuvtest::readFile(nuvtest::path("/opt/nuv/tmp/TSSCPP_Log.txt"));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Comp - INFO: value 0\n)")))
        << text;
    const auto lines = logLines();
    // Must stop the case on a mismatch, since the checks below index the lines directly.
    ASSERT_EQ(lines.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(lines[i], std::string("Comp - ") + rows[i].name + ": value " + std::to_string(rows[i].level));
    }
    EXPECT_EQ(lines[5], "Comp - INFO: " + std::string(1023, 'x'));
}

// Each row spoils the log's path in its own way. The first call then reports to standard error and
// disables the logger, so the second call has to stay silent.
TEST(TssFileLogger, AnUnusableLogFileDisablesTheLogWithOneStandardErrorLine)
{
    struct Row
    {
        const char* what;
        std::function<void(const std::string& file)> arrange;
    } rows[] = {
        {"missing work directory", [](const std::string&) { fs::remove_all(nuvtest::path("/opt/nuv/tmp")); }},
        {"symbolic link at the log's name",
         [](const std::string& file) { fs::create_symlink(nuvtest::path("/tmp/elsewhere"), file); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string file = TssFileLogger::FilePath();
        // Made anew for each row: the first row removes the directory, and the link of the second
        // needs a parent to lie in.
        nuvtest::makeDirs(nuvtest::path("/opt/nuv/tmp"));
        row.arrange(file);
        testing::internal::CaptureStderr();
        TSS_LOG(TssFileLogger::Error, "Comp", "first");
        TSS_LOG(TssFileLogger::Error, "Comp", "second");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "Error: Failed to open or create log file: " + file + "\n");
        EXPECT_TRUE(TssFileLogger::Instance().IsDisabled());
        // The link points at nothing. Had the logger opened the file through it, the target would
        // have been created, so its absence shows that the link was not followed.
        EXPECT_FALSE(nuvtest::exists(nuvtest::path("/tmp/elsewhere")));
        // The logger is one shared instance. Left disabled, it would print nothing in the next row
        // and write nothing in later cases.
        TssFileLogger::Instance().Reenable();
        fs::remove(file);
    }
}

TEST(TssFileLogger, CreatesTheLogWithOwnerOnlyAccess)
{
    // With an empty mask the mode given at creation reaches the file unchanged. A strict mask such
    // as 077 would turn even 0666 into 0600 and hide a mode that is too wide.
    const mode_t old = ::umask(0);
    TSS_LOG(TssFileLogger::Info, "Comp", "x");
    ::umask(old);
    EXPECT_EQ(fs::status(TssFileLogger::FilePath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TpmTbsDevice, WithoutAnyTpmEveryRouteFailsWithThreeErrorLines)
{
    TpmTbsDevice device;
    EXPECT_FALSE(device.Connect());
    EXPECT_EQ(device.ConnectionBits(), 0u);
    // The order is part of the check: both library names are tried before the closing summary. The
    // missing tpm0 gets no line of its own.
    const std::vector<std::string> expected = {
        "load_abrmd - ERROR: Failed to open " + TpmTbsDevice::TctiLibraryPath("libtss2-tcti-abrmd.so"),
        "load_abrmd - ERROR: Failed to open " + TpmTbsDevice::TctiLibraryPath("libtss2-tcti-tabrmd.so"),
        kNoTpmLine,
    };
    EXPECT_EQ(logLines(), expected);
    // Loaded from the system library directory only, below the root in a test.
    EXPECT_EQ(TpmTbsDevice::TctiLibraryPath("x.so").rfind(nuvtest::root() + "/usr/lib", 0), 0u);
    // Without a connection there is no answer to wait for, and the call throws instead of
    // returning an empty vector.
    EXPECT_THROW(device.GetResponse(), std::runtime_error);
}

TEST(TpmTbsDevice, KernelDevicesAreTakenInOrderAndCarryCommands)
{
    if (!tpmtest::DeviceFiles::available()) {
        GTEST_SKIP() << "no FUSE here";
    }
    // In the first row both devices exist and tpm0 wins. In the second tpm0 is absent, so the
    // search passes through both libraries and leaves their two error lines. The bits must differ
    // between the rows, or the test could not tell which device was taken.
    struct Row
    {
        const char* files;
        uint32_t bits;
        size_t logLines;
    } rows[] = {
        {"tpm0,tpmrm0", 0x2030, 0}, // the first route: nothing logged
        {"tpmrm0", 0x2032, 2},      // after both access-broker libraries failed to load
    };
    nuvtest::Swtpm swtpm;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.files);
        // Clears the previous row's devices and log, as the line count below is meant for this row
        // alone.
        fs::remove_all(nuvtest::path("/dev"));
        fs::remove(TssFileLogger::FilePath());
        tpmtest::DeviceFiles devices(swtpm.socketPath(), row.files);
        TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        EXPECT_EQ(device.ConnectionBits(), row.bits);
        EXPECT_TRUE(device.Connect()); // already connected
        EXPECT_EQ(randomThrough(device, 16).size(), 16u);
        // Counted after the second Connect and the random draw, so neither may log. A repeated
        // search would turn the two lines of the tpmrm0 row into four.
        EXPECT_EQ(logLines().size(), row.logLines);
        device.Close();
        EXPECT_EQ(device.ConnectionBits(), 0u);
    }
}

TEST(TpmTbsDevice, DeviceReadsShorterThanAResponseHeaderFail)
{
    if (!tpmtest::DeviceFiles::available()) {
        GTEST_SKIP() << "no FUSE here";
    }
    nuvtest::Swtpm swtpm;
    // Eight random bytes make an answer of 10 + 2 + 8 = 20 bytes, which the device file cuts to
    // this length. Nine bytes are less than a header and fail. Ten pass, although the size field
    // still says 20: on this route the device checks for a whole header and no more.
    for (int cut : {9, 10}) {
        SCOPED_TRACE(cut);
        fs::remove_all(nuvtest::path("/dev"));
        tpmtest::DeviceFiles devices(swtpm.socketPath(), "tpm0", cut);
        TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        device.DispatchCommand(tpmtest::getRandomCommand(8));
        if (cut == 9) {
            try {
                device.GetResponse();
                ADD_FAILURE() << "a 9-byte response was accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Failed to read TPM comamnd from the system TPM");
            }
            // A short read is not a failed system call, so the logged error number is 0.
            EXPECT_EQ(countLines("TpmTbsDevice::GetResponse - ERROR: Failed to read the response: bytes read 9, "
                                 "error 0 (Success)"),
                      1);
        } else {
            EXPECT_EQ(device.GetResponse().size(), 10u);
        }
    }
}

TEST(TpmTbsDevice, AFailedDeviceWriteIsLoggedAndThrown)
{
    if (!tpmtest::DeviceFiles::available()) {
        GTEST_SKIP() << "no FUSE here";
    }
    // Held by pointer so that the TPM can be stopped while the device stays open.
    auto swtpm = std::make_unique<nuvtest::Swtpm>();
    tpmtest::DeviceFiles devices(swtpm->socketPath(), "tpm0");
    TpmTbsDevice device;
    ASSERT_TRUE(device.Connect());
    swtpm.reset(); // the device can no longer reach its TPM
    EXPECT_THROW(device.DispatchCommand(tpmtest::getRandomCommand(8)), std::runtime_error);
    // The command has 12 bytes, a header of 10 and a count of 2. The text ends before the
    // descriptor number, which can differ from run to run.
    EXPECT_EQ(countLines("TpmTbsDevice::DispatchCommand - ERROR: Failed to write TPM command (written -1 out of 12): "
                         "5 (Input/output error); fd = "),
              1);
}

TEST(TpmTbsDevice, AccessBrokerLibraryIsLoadedAndBoundsTheResponseByItsSizeField)
{
    nuvtest::Swtpm swtpm;
    struct Row
    {
        const char* library;
        // The abrmd name is tried first, so loading the tabrmd library costs exactly one failed
        // open.
        int failedOpens;
    } rows[] = {{"libtss2-tcti-abrmd.so", 0}, {"libtss2-tcti-tabrmd.so", 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.library);
        // Removes the library of the previous row. Otherwise the second row would load the first
        // name again and never reach its own.
        fs::remove_all(nuvtest::path("/usr"));
        fs::remove(TssFileLogger::FilePath());
        tpmtest::installTcti(row.library, swtpm.socketPath(), 8);
        TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        EXPECT_EQ(device.ConnectionBits(), 0x8032u);
        EXPECT_EQ(countLines("load_abrmd - ERROR: Failed to open"), row.failedOpens);
        EXPECT_EQ(countLines("load_abrmd - INFO: Allocated TCTI context of "), 1);
        EXPECT_EQ(countLines("TpmTbsDevice::Connect - INFO: Successfully initialized abrmd"), 1);

        // 22 bytes of response, then 8 filler bytes the library hands over as well.
        device.DispatchCommand(tpmtest::getRandomCommand(10));
        const ByteVec response = device.GetResponse();
        // The library hands over 30 bytes, but the header's size field says 10 + 2 + 10 = 22, and
        // the device cuts the answer there.
        EXPECT_EQ(response.size(), 22u);
        // A second exchange on the same connection shows that the filler does not end up in the
        // next answer.
        EXPECT_EQ(randomThrough(device, 32).size(), 32u);
        device.Close();
        EXPECT_EQ(device.ConnectionBits(), 0u);
        EXPECT_NO_THROW(device.DispatchCommand(tpmtest::getRandomCommand(1))) << "a closed device sends nothing";
        EXPECT_THROW(device.GetResponse(), std::runtime_error);
    }
}

TEST(TpmTbsDevice, TestSettingIsTriedBeforeTheDevices)
{
    nuvtest::Swtpm swtpm;
    tpmtest::touch("/dev/tpm0"); // would be taken otherwise
    // Has to be set before Connect, which reads it.
    nuvtest::ScopedEnv env("NUV_TPM_TCTI", swtpm.tctiSetting().c_str());
    TpmTbsDevice device;
    ASSERT_TRUE(device.Connect());
    EXPECT_EQ(device.ConnectionBits(), 0x1032u);
    const ByteVec a = randomThrough(device, 32);
    const ByteVec b = randomThrough(device, 32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 bytes are too unlikely to matter, so equality would mean a repeated or
    // unfilled buffer.
    EXPECT_NE(a, b);
    EXPECT_TRUE(logLines().empty());
}

TEST(TpmTbsDevice, AnUnusableTestSettingFallsThroughToTheDeviceOrder)
{
    // Port 0 lets the system choose a free port. After getsockname has told its number the socket
    // is closed, so that a connection there is refused.
    const int unused = tpmtest::ScriptedServer::listenOn(0); // bound, so its port has no server elsewhere
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    ::getsockname(unused, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(unused);
    const std::string closedPort = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // The first three settings are rejected as text: no known form, no port, and a port above
    // 65535. The last two are well formed but nobody listens, so their lines come from the
    // connecting functions instead.
    struct Row
    {
        std::string setting;
        const char* line;
    } rows[] = {
        {"bogus", "TpmTbsDevice::Connect - ERROR: Invalid NUV_TPM_TCTI setting: bogus"},
        {"tcp:127.0.0.1", "TpmTbsDevice::Connect - ERROR: Invalid NUV_TPM_TCTI setting: tcp:127.0.0.1"},
        {"tcp:127.0.0.1:99999", "TpmTbsDevice::Connect - ERROR: Invalid NUV_TPM_TCTI setting: tcp:127.0.0.1:99999"},
        {closedPort, "SockConnect - ERROR: Error connecting: Connection refused"},
        {"unix:" + nuvtest::root() + "/none.sock", "UnixConnect - ERROR: Error connecting: No such file or directory"},
    };
    // An ordinary file is enough, because Connect only has to open it. No command is sent here, as
    // such a file could not answer.
    tpmtest::touch("/dev/tpm0");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        fs::remove(TssFileLogger::FilePath());
        nuvtest::ScopedEnv env("NUV_TPM_TCTI", row.setting.c_str());
        TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        EXPECT_EQ(device.ConnectionBits(), 0x2030u);
        EXPECT_EQ(countLines(row.line), 1);
    }
}

TEST(TpmTbsDevice, SocketExchangeFailuresThrowWithTheirTexts)
{
    // A full reply is a length, that many bytes and a closing word of 0. The first row closes with
    // 5. The two bad lengths lie on either side of the signed limit, so a check for negative
    // values alone would let 0x7FFFFFFF through. The last announces 4 bytes, sends 2 and hangs up,
    // which recv reports as 0.
    struct Row
    {
        const char* what;
        std::string reply;
        const char* error;
    } rows[] = {
        {"acknowledgement", tpmtest::be32(2) + "ab" + tpmtest::be32(5), "Invalid ACK from the server: 5"},
        {"negative length", tpmtest::be32(0x80000000u), "Invalid length of a TPM response: 2147483648"},
        {"huge length", tpmtest::be32(0x7FFFFFFFu), "Invalid length of a TPM response: 2147483647"},
        {"closed early", tpmtest::be32(4) + "ab", "socket recv error.  Code = 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tpmtest::ScriptedServer server(0, [&row](int fd) {
            // Takes the whole request, 9 bytes of framing and the 12-byte command. Closing a
            // socket with unread input can reset the connection and lose the reply.
            tpmtest::readExactly(fd, 9 + 12);
            tpmtest::writeAll(fd, row.reply);
        });
        const std::string setting = "tcp:127.0.0.1:" + std::to_string(server.port());
        nuvtest::ScopedEnv env("NUV_TPM_TCTI", setting.c_str());
        TpmTbsDevice device;
        // This route has no handshake: the server sends nothing until it has read the command.
        ASSERT_TRUE(device.Connect());
        device.DispatchCommand(tpmtest::getRandomCommand(2));
        try {
            device.GetResponse();
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            // Compares the start only, since the message may go on after the given text.
            EXPECT_EQ(std::string(e.what()).rfind(row.error, 0), 0u) << e.what();
        }
    }
}

TEST(TpmTbsDevice, PlatformSignalsAreNotSupported)
{
    TpmTbsDevice device;
    struct Row
    {
        std::function<void()> call;
        const char* text;
    } rows[] = {
        {[&] { device.PowerCtl(true); }, "TpmDevice::PowerCtl: Not supported on this device"},
        {[&] { device.AssertPhysicalPresence(true); },
         "TpmDevice::AssertPhysicalPresence: Not supported on this device"},
        {[&] { device.SetLocality(1); }, "TpmDevice::SetLocality: Not supported on this device"},
    };
    for (const Row& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), row.text);
        }
    }
    // True even without a connection or a pending command, so on this device it does not promise
    // that GetResponse() will succeed.
    EXPECT_TRUE(device.IsResponseReady());
}
