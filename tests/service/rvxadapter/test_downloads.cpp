// Component downloads from the controller's repository over both roads, and the
// BLOB-store command lines, through the adapter.
#include "adaptertest.h"

#include "credfishlib.h"

#include <filesystem>
#include <ostream>

using adaptertest::AdapterTest;
using adaptertest::OpenAdapter;
using adaptertest::q;

namespace {

// The second argument is the same for each caller, so the size is the one thing that tells two
// packages apart.
std::string package(size_t size)
{
    return nuvtest::pseudoRandomBytes(size, 7);
}

// The files of the directory, hidden ones too.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no order. Sorting lets the tests compare the whole listing with a
    // literal list, so that a leftover temporary file fails the comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the adapter over the virtual NIC with the simulator's own login. Components are offered on
// the controller's side and fetched into a staging directory.
class Downloads : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        startVnic();
        adapter = std::make_unique<OpenAdapter>();
        adapter->setCredentials(q(sim().userName()), q(sim().password()));
        staging = nuvtest::path("/opt/nuv/staging");
        nuvtest::makeDirs(staging);
    }
    void TearDown() override
    {
        // The adapter goes first, while the base fixture's simulator is still set up.
        adapter.reset();
        AdapterTest::TearDown();
    }
    void offer(const std::string& name, const std::string& bytes)
    {
        // What lies in the simulator's repository directory is what the tests then fetch below
        // /fwrepo/.
        nuvtest::writeFile(sim().stateDir() + "/repository/" + name, bytes);
    }
    // Answers 0 when the file is complete and 1 on failure. The last argument would choose the
    // mock road.
    int download(const std::string& name, const std::string& file)
    {
        return adapter->downloadComponent(q(name), q(staging + "/" + file), false);
    }

    std::unique_ptr<OpenAdapter> adapter;
    std::string staging;
};

} // namespace

TEST_F(Downloads, AComponentStreamsIntoItsFileCountedOrChunked)
{
    // 3 MiB is 48 times 65536, so the 17 extra bytes leave a short last piece when the same
    // component later comes in chunks of 65536.
    const std::string bytes = package(3 * 1024 * 1024 + 17);
    offer("comp 1+x.vib", bytes);
    EXPECT_EQ(download("comp 1+x.vib", "comp.vib"), 0);
    EXPECT_EQ(nuvtest::readFile(staging + "/comp.vib"), bytes);
    const Json::Value first = newRequests();
    ASSERT_GE(first.size(), 1u);
    // The space must travel as %20 and the plus sign as %2B. The download is the last request,
    // whatever came before it.
    EXPECT_EQ(first[first.size() - 1]["uri"].asString(), "/fwrepo/comp%201%2Bx.vib");
    EXPECT_EQ(count(first, "GET", "/fwrepo/comp%201%2Bx.vib"), 1) << "no read-back";

    // The fault changes just the transfer encoding. The second copy gets a new name, so both
    // results stay on disk for the listing below.
    fault(R"({"uri":"/fwrepo/comp%201%2Bx.vib","encoding":"chunked","chunkSize":65536})");
    EXPECT_EQ(download("comp 1+x.vib", "again.vib"), 0);
    EXPECT_EQ(nuvtest::readFile(staging + "/again.vib"), bytes);
    EXPECT_EQ(filesIn(staging), (std::vector<std::string>{"again.vib", "comp.vib"}));
    // The mask looks at the read bit for others alone, so the remaining permission bits may
    // differ.
    EXPECT_EQ(std::filesystem::status(staging + "/comp.vib").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
}

TEST_F(Downloads, AFailedDownloadLeavesNothingAndKeepsAnOlderFile)
{
    offer("comp.vib", package(512 * 1024));
    // An older file stands at the target before each attempt, so a failure that truncates or
    // replaces it shows.
    nuvtest::writeFile(staging + "/comp.vib", "older");
    const struct
    {
        const char* name;
        const char* fault;
        const char* message;
    } rows[] = {
        {"not found", R"({"uri":"/fwrepo/none.vib"})", "HTTP status: 404"},
        {"cut in the middle", R"({"uri":"/fwrepo/comp.vib","action":"reset"})",
         "Error while downloading component comp.vib from repository"},
    };
    for (const auto& row : rows) {
        // Without this the previous row's fault would still be in force.
        sim().clearFaults();
        fault(row.fault);
        // none.vib was never offered, which gives the 404. The other row asks for a component that
        // exists and is cut off on its way.
        const std::string component = std::string(row.name) == "not found" ? "none.vib" : "comp.vib";
        EXPECT_EQ(download(component, "comp.vib"), 1) << row.name;
        EXPECT_TRUE(logged(row.message)) << row.name;
        EXPECT_EQ(nuvtest::readFile(staging + "/comp.vib"), "older") << row.name;
        // One name in the listing means that no partial file was left beside the target.
        EXPECT_EQ(filesIn(staging), std::vector<std::string>{"comp.vib"}) << row.name;
    }
    // The loop does not clear the log, so either row may have written these two lines.
    EXPECT_TRUE(logged("HTTP status output is: {"));
    EXPECT_TRUE(logged("REST call failed, wait 2 seconds before retrying 3 time"));

    // The directory /opt/nuv/none does not exist. The message shows that the bytes go to a file
    // beside the target first, which cannot be created here.
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("comp.vib"), q(nuvtest::path("/opt/nuv/none/comp.vib")), false),
              1);
    EXPECT_TRUE(logged("Unable to create a file beside"));
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("comp.vib"), q(staging + "/x.vib"), true), 1)
        << "the mock road is not built";
}

TEST_F(Downloads, ComponentNamesArePlainFileNames)
{
    // Each name breaks the rule in its own way: a path upwards, a subdirectory, the bare parent,
    // nothing at all, a control character, a backslash, two dots inside a name without any
    // separator, and 256 characters.
    for (const std::string& name :
         {std::string("../vital/AppToken.dat"), std::string("a/b.vib"), std::string(".."), std::string(),
          std::string("line\nbreak.vib"), std::string("a\\b.vib"), std::string("x..y.vib"), std::string(256, 'n')}) {
        EXPECT_EQ(download(name, "out.vib"), 1) << name;
    }
    EXPECT_TRUE(logged("is not a plain file name; nothing is downloaded"));
    EXPECT_EQ(count(newRequests(), "GET", "/fwrepo"), 0);
    for (const auto& entry : newRequests()) {
        EXPECT_NE(entry["path"].asString().rfind("/fwrepo", 0), 0u);
    }
    // The name is refused before a file is created, so nothing has to be removed.
    EXPECT_TRUE(filesIn(staging).empty());
    // The upper edge of the length: 255 characters pass with a limit of 255, while the 256 in the
    // list above were refused.
    EXPECT_TRUE(CRedfishLib::isPlainComponentName(QString(255, QLatin1Char('n')), 255));
}

TEST(BlobCommandLines, ArgumentsAndCompleteness)
{
    const struct
    {
        const char* line;
        const char* nameSpace;
        const char* key;
        const char* file;
        // A list needs a namespace, a delete also a key, and a read or write a file as well. A
        // flag without its value counts as missing.
        bool complete;
    } rows[] = {
        {"--list --namespace tmp", "tmp", "", "", true},
        {"--write --key FWU_ZQXUPDETAILLOG_CHUNK0 --namespace tmp -f /opt/nuv/tmp/c0", "tmp",
         "FWU_ZQXUPDETAILLOG_CHUNK0", "/opt/nuv/tmp/c0", true},
        {"--read --key K --namespace tmp -f /a/my-key-file", "tmp", "K", "/a/my-key-file", true},
        {"--delete --key K --namespace tmp", "tmp", "K", "", true},
        // A value is never read as a flag.
        {"--write --key log-file --namespace tmp -f /p", "tmp", "log-file", "/p", true},
        {"--write --key K --namespace tmp", "tmp", "K", "", false},
        {"--read --key K -f /p", "", "K", "/p", false},
        {"--list --namespace", "", "", "", false},
    };
    for (const auto& row : rows) {
        // Fresh strings for each row: an output the parser does not set stays empty and matches
        // the "" in the table.
        QString nameSpace;
        QString key;
        QString file;
        EXPECT_EQ(CRedfishLib::parseBlobArguments(QString::fromLatin1(row.line), nameSpace, key, file), row.complete)
            << row.line;
        // The outputs are checked for incomplete lines too. "--write --key K --namespace tmp"
        // answers false but still delivers "tmp" and "K".
        EXPECT_EQ(nameSpace.toStdString(), row.nameSpace) << row.line;
        EXPECT_EQ(key.toStdString(), row.key) << row.line;
        EXPECT_EQ(file.toStdString(), row.file) << row.line;
    }
}

namespace {

// The same adapter over the host channel, where a download and the BLOB commands are channel
// commands and not HTTP requests.
class ChannelCommands : public AdapterTest
{
protected:
    void SetUp() override
    {
        AdapterTest::SetUp();
        // A skip in SetUp keeps the test body from running, but TearDown still runs. Resetting the
        // empty pointer there does nothing.
        if (!startChannel(5, 3)) {
            GTEST_SKIP() << "no channel devices on this machine";
        }
        adapter = std::make_unique<OpenAdapter>();
    }
    void TearDown() override
    {
        adapter.reset();
        AdapterTest::TearDown();
    }
    int blob(const std::string& line)
    {
        // Cleared for each command, so a test sees the output of its last command alone.
        response.clear();
        QString etag;
        return adapter->executeWithRetry(QStringLiteral("zqrimbo"), q(line), response, QString(), etag);
    }
    // Counts the BLOB commands in the channel log and then empties it, so each call covers what
    // happened since the one before.
    int blobCommands()
    {
        int n = 0;
        for (const Json::Value& p : control(R"({"cmd":"channel-log"})")["entries"]) {
            n += p["command"].asInt() == 0x011C ? 1 : 0;
        }
        control(R"({"cmd":"channel-clear-log"})");
        return n;
    }

    std::unique_ptr<OpenAdapter> adapter;
    QByteArray response;
};

} // namespace

TEST_F(ChannelCommands, ComponentsComeThroughTheRepositoryCommand)
{
    const std::string bytes = package(100 * 1024 + 3);
    nuvtest::writeFile(sim().stateDir() + "/repository/comp.vib", bytes);
    const std::string staging = nuvtest::path("/opt/nuv/staging");
    nuvtest::makeDirs(staging);
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("comp.vib"), q(staging + "/comp.vib"), false), 0);
    EXPECT_EQ(nuvtest::readFile(staging + "/comp.vib"), bytes);
    // The rule for plain names holds on this road too, and the listing below shows that no x.vib
    // was begun.
    EXPECT_EQ(adapter->downloadComponent(QStringLiteral("../comp.vib"), q(staging + "/x.vib"), false), 1);
    EXPECT_EQ(filesIn(staging), std::vector<std::string>{"comp.vib"});
}

TEST_F(ChannelCommands, BlobCommandLinesListWriteReadAndDelete)
{
    const std::string source = nuvtest::path("/opt/nuv/tmp/chunk0");
    nuvtest::writeFile(source, "log text\n");
    EXPECT_EQ(blob("--write --key B --namespace tmp -f " + source), 0);
    // A is stored after B, but the listing below names A first.
    control(R"({"cmd":"blob-put","namespace":"tmp","key":"A","text":"a"})");
    EXPECT_EQ(blob("--list --namespace tmp"), 0);
    EXPECT_EQ(response.toStdString(), "A\nB\n");

    const std::string copy = nuvtest::path("/opt/nuv/tmp/copy");
    EXPECT_EQ(blob("--read --key B --namespace tmp -f " + copy), 0);
    EXPECT_EQ(nuvtest::readFile(copy), "log text\n");
    // The target is a directory, so the value cannot be written to it.
    EXPECT_EQ(blob("--read --key B --namespace tmp -f " + nuvtest::path("/opt/nuv")), 1);
    EXPECT_TRUE(logged("Unable to write to file"));
    EXPECT_EQ(blob("--delete --key B --namespace tmp"), 0);
    EXPECT_TRUE(logged("Name B deleted from tmp"));
    // The count is dropped: the call is here to empty the log before the lines that must send
    // nothing.
    blobCommands();

    // Incomplete or unknown lines send no BLOB command.
    EXPECT_EQ(blob("--write --key C --namespace tmp"), 1);
    EXPECT_EQ(blob("--rename --key C --namespace tmp"), 1);
    EXPECT_TRUE(logged("--rename --key C --namespace tmp is not a valid Blob operation, could not perform."));
    EXPECT_EQ(blobCommands(), 0);

    // The store now knows the namespace tmp alone, so "other" is refused by its name. The missing
    // key below fails with messages of its own.
    control(R"({"cmd":"blob-namespaces","names":["tmp"]})");
    EXPECT_EQ(blob("--delete --key A --namespace other"), 1);
    EXPECT_TRUE(logged("Invalid namespace: other"));
    EXPECT_EQ(blob("--delete --key gone --namespace tmp"), 1);
    EXPECT_TRUE(logged("Can't list namespace: tmp"));
    EXPECT_TRUE(logged("BLOB Store error code = 4"));
}
