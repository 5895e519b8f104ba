// The user-mode resource manager's route listens on the fixed port 127.0.0.1:2323;
// these cases hold a ctest resource lock on it, and a lock of the machine against
// another test run.
#include "nuvtest.h"
#include "swtpm.h"
#include "tpm/tpm2.h"
#include "tpm/tpmtbsdevice.h"
#include "tpmtest.h"

#include <gtest/gtest.h>

using TpmCpp::TpmTbsDevice;
using tpmtest::countLines;

namespace {

const char* const kSocketLibrary = "/usr/lib/x86_64-linux-gnu/libtcti-socket.so.0";
const char* const kOlderSocketLibrary = "/usr/lib/i386-linux-gnu/libtctisocket.so.0";

class UserModeResourceManager : public ::testing::Test
{
    // Lives as long as the fixture object, so the lock is taken before the test body starts and is
    // released only after the body's servers and devices are gone.
    const nuvtest::MachineLock m_port{"tpm-port-2323"};
};

} // namespace

TEST_F(UserModeResourceManager, SwtpmOnTheRouteAnswersRandomDraws)
{
    // The TPM already answers here, so the failed connect below can only come from the missing
    // library marker; the empty SockConnect count confirms that no attempt was made.
    nuvtest::Swtpm swtpm(2323);
    TpmTbsDevice unmarked;
    EXPECT_FALSE(unmarked.Connect()) << "without a socket library the route is not tried";
    EXPECT_EQ(countLines("SockConnect"), 0);

    // Each pass removes its marker at the end, so the second library has to open the route by
    // itself.
    for (const char* marker : {kSocketLibrary, "/usr/local/lib/libtss2-tcti-tabrmd.so.0"}) {
        SCOPED_TRACE(marker);
        tpmtest::touch(marker);
        TpmTbsDevice device;
        ASSERT_TRUE(device.Connect());
        EXPECT_EQ(device.ConnectionBits(), 0x1032u);
        device.Close();
        // The live use: the IV and the key of a new app-token record.
        tpmtest::Utility access;
        std::vector<uint8_t> iv;
        std::vector<uint8_t> key;
        access.DrawIvAndKey("51e7a7c2-ad22-6a05-d5ee-c0fe7cf181b0", iv, key);
        EXPECT_EQ(iv.size(), 16u);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_NE(key, std::vector<uint8_t>(32, 0));
        std::remove(nuvtest::path(marker).c_str());
    }
}

TEST_F(UserModeResourceManager, NothingListeningFailsTheRoute)
{
    // The marker is what makes the device try the port at all; with nothing listening there, the
    // attempt is refused and each of the two layers logs one error.
    tpmtest::touch(kSocketLibrary);
    TpmTbsDevice device;
    EXPECT_FALSE(device.Connect());
    EXPECT_EQ(countLines("SockConnect - ERROR: Error connecting: Connection refused"), 1);
    EXPECT_EQ(countLines("TpmTbsDevice::ConnectToLinuxuserModeTrm - ERROR: Failed to connect to the user TRM"), 1);
}

TEST_F(UserModeResourceManager, OlderSocketLibraryAddsTwoHeaderBytes)
{
    // Declared before the server, so it outlives the server thread that writes to it.
    std::string received;
    tpmtest::ScriptedServer server(2323, [&received](int fd) {
        // Eleven header bytes come before the 12-byte command: a word of 8, a zero byte, the
        // command length 0000000C and the two extra bytes 0001.
        received = tpmtest::readExactly(fd, 11 + 12);
        // The answer is the length 10, a response of ten bytes whose own size field is also 0x0A
        // and whose code is 0x0101, then a zero word.
        tpmtest::writeAll(fd, tpmtest::be32(10) + std::string("\x80\x01\x00\x00\x00\x0a\x00\x00\x01\x01", 10) +
                                  tpmtest::be32(0));
    });
    tpmtest::touch(kOlderSocketLibrary);
    TpmTbsDevice device;
    ASSERT_TRUE(device.Connect());
    // Differs from the 0x1032 of the newer libraries only in the bit 0x4000.
    EXPECT_EQ(device.ConnectionBits(), 0x5032u);
    // Declared after the device, so it is destroyed first and its device pointer stays valid
    // throughout.
    TpmCpp::Tpm2 tpm;
    tpm.SetDevice(&device);
    EXPECT_THROW(tpm.GetRandom(2), TpmCpp::TpmException) << "the scripted answer is a TPM failure";
    // The server stores the request before it answers, so it is complete once GetRandom has thrown
    // on that answer.
    EXPECT_EQ(tpmtest::hex(TpmCpp::ByteVec(received.begin(), received.end())),
              "00000008000000000C0001" + tpmtest::hex(tpmtest::getRandomCommand(2)));
}
