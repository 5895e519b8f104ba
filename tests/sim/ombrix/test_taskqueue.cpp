// The update task queue's entries as other agents and the controller's clock change them.
#include "nuvtest.h"
#include "simfixture.h"

#include <ctime>

using simtest::CurlResult;
using simtest::parseUtc;

namespace {

const char kQueue[] = "/redfish/v1/UpdateService/UpdateTaskQueue";
const char kFirst[] = "/redfish/v1/UpdateService/UpdateTaskQueue/1";
// Entry 2 is reached through another letter case of the same path, so each request with it also
// checks that these segments match without regard to case.
const char kSecond[] = "/redfish/v1/updateService/updatetaskqueue/2";

// The result is signed: positive when the time lies ahead of this machine's clock. The tests take
// its absolute value where drift either way is fine and compare it bare where a shift of 3600 is
// due.
long secondsFromNow(const std::string& text)
{
    return static_cast<long>(parseUtc(text) - std::time(nullptr));
}

class TaskQueueTest : public SimTest
{
protected:
    void SetUp() override
    {
        // Entry 1 brings its own Modified time and entry 2 brings none, which tells kept stamps
        // from made ones. UpdatableBy comes once as an array and once as plain text.
        token = login();
        sim.control(R"({"cmd":"task-queue","entries":[
            {"State":"Pending","UpdatableBy":["Bmc"],"Modified":"2026-01-01T00:00:00Z"},
            {"State":"Pending","UpdatableBy":"Uefi"}]})");
    }
    Json::Value get(const std::string& uri) { return call("GET", uri, token).json(); }
    std::string token;
};

} // namespace

TEST_F(TaskQueueTest, EntriesCarryTheControllersChangeTimes)
{
    EXPECT_EQ(get(kFirst)["Modified"].asString(), "2026-01-01T00:00:00Z") << "a seeded time stays";
    EXPECT_LE(std::abs(secondsFromNow(get(kSecond)["Modified"].asString())), 5L) << "a missing one is stamped";

    // Emptied here so that the PATCH becomes log[0]; the GET after it lands behind it.
    sim.clearRequestLog();
    const CurlResult patched = call("PATCH", kFirst, token, R"({"State":"InProgress","ResultLog":"!NUV!"})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    const Json::Value entry = get(kFirst);
    EXPECT_EQ(entry["State"].asString(), "InProgress");
    EXPECT_LE(std::abs(secondsFromNow(entry["Modified"].asString())), 5L) << entry;
    const Json::Value log = simtest::parse(sim.requestLog());
    EXPECT_EQ(simtest::parse(log[0]["body"].asString()).isMember("Modified"), false) << "logged as sent";

    // The controller's clock runs an hour ahead: its time and its stamps move together.
    sim.control(R"({"cmd":"clock","offsetSeconds":3600})");
    EXPECT_NEAR(secondsFromNow(get("/redfish/v1/Managers/1/DateTime")["DateTime"].asString()), 3600, 5);
    // The offset is already in force when this PATCH is stamped, so entry 2 lands 3600 s ahead,
    // give or take 5.
    call("PATCH", kSecond, token, R"({"State":"InProgress"})");
    EXPECT_NEAR(secondsFromNow(get(kSecond)["Modified"].asString()), 3600, 5);
    EXPECT_THROW(sim.control(R"({"cmd":"clock","offsetSeconds":"soon"})"), std::runtime_error);
}

TEST_F(TaskQueueTest, AnotherAgentMovesAnEntryAfterReadsOrADelayOrDeletesIt)
{
    sim.control(R"({"cmd":"task-queue-move","entry":1,"state":"Complete",
                    "result":{"MessageId":"Zqx.1.0.SystemResetRequired"},"afterReads":2})");
    // Each GET counts: with afterReads 2 the first two still see Pending and the third is the
    // first to see Complete.
    EXPECT_EQ(get(kFirst)["State"].asString(), "Pending");
    EXPECT_EQ(get(kFirst)["State"].asString(), "Pending");
    Json::Value moved = get(kFirst);
    EXPECT_EQ(moved["State"].asString(), "Complete") << "after two reads";
    EXPECT_EQ(moved["Result"]["MessageId"].asString(), "Zqx.1.0.SystemResetRequired");
    EXPECT_LE(std::abs(secondsFromNow(moved["Modified"].asString())), 5L);

    // Through the other spelling, by its own URI, once the delay has passed.
    sim.control(R"({"cmd":"task-queue-move","uri":"/redfish/v1/UpdateService/UpdateTaskQueue/2",
                    "state":"Exception","result":"failed","afterMs":300})");
    // Polled, since the move happens on the simulator's side after 300 ms; 20000 ms is the upper
    // limit of the wait.
    ASSERT_TRUE(nuvtest::waitUntil([&] { return get(kSecond)["State"].asString() == "Exception"; }, 20000));
    EXPECT_EQ(get(kSecond)["Result"].asString(), "failed") << "a result given as text";

    sim.control(R"({"cmd":"task-queue-move","entry":1,"delete":true})");
    EXPECT_EQ(call("GET", kFirst, token).status, 404);
    const Json::Value queue = get(std::string(kQueue) + "?$expand=.");
    ASSERT_EQ(queue["Members"].size(), 1u);
    // Entry 2 keeps its Id after entry 1 is gone; entries are not renumbered.
    EXPECT_EQ(queue["Members"][0]["Id"].asString(), "2");

    EXPECT_THROW(sim.control(R"({"cmd":"task-queue-move","entry":7,"state":"Complete"})"), std::runtime_error);
    // Entry 2 exists, but the command gives neither a state nor a delete, so there is no move to
    // make.
    EXPECT_THROW(sim.control(R"({"cmd":"task-queue-move","entry":2,"afterReads":1})"), std::runtime_error);
}
