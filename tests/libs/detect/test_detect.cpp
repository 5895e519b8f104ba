// Each generation detected from the stand-ins and the simulated controller. Every case
// runs in a process of its own: the channel library learns the generation once per
// process.
#include "detecttest.h"

#include "cclock.h"
#include "simhost.h"
#include "tunl.h"

#include <ostream>

using detecttest::DetectTest;
using detecttest::kAppId;

namespace {

struct Generation
{
    const char* name;
    const char* pci;     // what "hardware pci list" shows: "next", "earlier", "none"
    const char* prodgen; // the service root's PRODGEN; null: the member is missing
    const char* channel; // channel scenario members; null: no channel devices
    int rc;
    OmbrixType type;
    int securityState;
    const char* asked; // the sources asked: P (PCI), V (virtual NIC), Q (channel)
};

void PrintTo(const Generation& g, std::ostream* os)
{
    *os << g.name;
}

const Generation kGenerations[] = {
    {"NextGenerationByPciIds", "next", "Ombrix7", nullptr, 0, 7, 0, "P"},
    {"Generation5OverTheChannel", "earlier", "Ombrix5", R"("generation":5,"securityState":4)", 0, 5, 4, "PQ"},
    {"Generation6OverTheChannel", "earlier", "Ombrix6", R"("generation":6,"securityState":5)", 0, 6, 5, "PQ"},
    {"Generation4BelowFirmware230", "earlier", "", R"("generation":4,"major":2,"minor":20)", 0, 4, 3, "PQ"},
    {"Generation4AboveFirmware230", "earlier", "", R"("generation":4,"major":2,"minor":72)", 0, 4, 3, "PQ"},
    {"EarlierWithoutAChannel", "earlier", "Ombrix5", nullptr, -1, 100, 0, "PQ"},
    {"EarlierWithAGenerationAboveSeven", "earlier", "", R"("generation":9)", 0, 100, 3, "PQ"},
    {"ServiceRootSaysSeven", "none", "Ombrix7", nullptr, 0, 7, 0, "PV"},
    {"ServiceRootSaysFiveWhichIsFinal", "none", "Ombrix 5 (iLX)", R"("generation":6)", 0, 5, 0, "PV"},
    {"ServiceRootAboveSeven", "none", "Ombrix12", nullptr, 0, 101, 0, "PV"},
    {"ServiceRootSaysZero", "none", "0", nullptr, 0, 0, 0, "PV"},
    {"ServiceRootWithoutDigit", "none", "Ombrix", nullptr, -16, 0, 0, "PV"},
    {"ServiceRootWithoutProdgen", "none", nullptr, nullptr, -16, 0, 0, "PV"},
};

} // namespace

class GenerationDetection : public DetectTest, public ::testing::WithParamInterface<Generation>
{
};

TEST_P(GenerationDetection, FromTheStandInsAndTheController)
{
    const Generation& g = GetParam();
    seedPci(g.pci, std::string(g.name) == "NextGenerationByPciIds");
    const std::string asked = g.asked;
    std::vector<std::string> args;
    if (g.prodgen != nullptr && *g.prodgen != '\0') {
        args = {"--prodgen", g.prodgen};
    }
    startSim(args, g.channel != nullptr ? 2 : 0);
    if (g.prodgen == nullptr) {
        sim().control(R"({"cmd":"prodgen","value":null})");
    }
    if (g.channel != nullptr) {
        channelScenario(g.channel);
    }

    OmbrixType type = 55;
    int32_t security = 55;
    EXPECT_EQ(UTIL::DetectOMBRIX(kAppId, type, security), g.rc);
    EXPECT_EQ(type, g.type);
    EXPECT_EQ(security, g.securityState);
    // The PCI road stops at the first reading that gives a type, else tries ten times.
    EXPECT_EQ(esxcliCalls(), asked == "PV" ? 10u : 1u);
    EXPECT_EQ(redfishRequests() > 0, asked.find('V') != std::string::npos);
    if (g.channel != nullptr) {
        EXPECT_EQ(channelPackets() > 0, asked.find('Q') != std::string::npos);
    }
    if (asked == "PQ") {
        EXPECT_NE(trace().find("Detecting Ombrix generation using QMEX call for Ombrix type 100"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, GenerationDetection, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<Generation>& info) { return info.param.name; });

TEST_F(DetectTest, AHostAppIdOfAnotherLengthIsRefusedBeforeAnythingRuns)
{
    for (const std::string& id : {std::string(kAppId).substr(1), std::string(kAppId) + "0", std::string()}) {
        OmbrixType type = 55;
        int32_t security = 55;
        EXPECT_EQ(UTIL::DetectOMBRIX(zqsrv::String::FromStdString(id), type, security), -2) << id;
        EXPECT_EQ(type, 55u);
        EXPECT_EQ(security, 55);
    }
    EXPECT_EQ(esxcliCalls(), 0u);
    EXPECT_NE(trace().find("InvalidParameter"), std::string::npos);
}

TEST_F(DetectTest, WithoutAnAnswerFromEsxcliOrTheVirtualNicDetectionEndsInBoundedTime)
{
    // Ten silent esxcli runs, each ended at its limit, nine pauses, then a virtual NIC
    // that is not there: about seven minutes of program time, four seconds here.
    nuvtest::sim::setState("esxcli", "delay.hardware_pci_list", "600");
    CStopwatch watch;
    watch.start();
    OmbrixType type = 55;
    int32_t security = 55;
    EXPECT_EQ(UTIL::DetectOMBRIX(kAppId, type, security), -50);
    EXPECT_LT(watch.elapsedMs(), 20u * 60 * 1000) << "program time";
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(esxcliCalls(), 10u);
    EXPECT_NE(trace().find("esxcli did not answer within 30000 ms"), std::string::npos);
    EXPECT_NE(trace().find("ReadyToUse Failed, Enable VNIC"), std::string::npos);
}

TEST_F(DetectTest, AServiceRootNestedDeeperThanAnyStackOrNoObjectIsRefused)
{
    seedPci("none", false);
    startSim({}, 0);
    const auto nested = [](const char* opening) {
        std::string body;
        for (int i = 0; i < 300000; ++i) {
            body += opening;
        }
        return body;
    };
    const struct
    {
        const char* name;
        std::string body; // as a JSON text inside the fault
        int rc;
        const char* trace;
    } rows[] = {
        {"nested arrays", nested("["), -3, "GetJSON failed, Invalid JSON"},
        {"nested objects", nested("{\\\"a\\\":"), -3, "GetJSON failed, Invalid JSON"},
        {"a text", "\\\"{m\\\"", -16, "\"Oem\" not found in the response."},
        {"a number", "7", -16, "\"Oem\" not found in the response."},
    };
    for (const auto& row : rows) {
        sim().clearFaults();
        sim().injectFault(R"({"uri":"/redfish/v1*","method":"GET","count":100,"body":")" + row.body + R"("})");
        OmbrixType type = 55;
        int32_t security = 55;
        EXPECT_EQ(UTIL::DetectOMBRIX(kAppId, type, security), row.rc) << row.name;
        EXPECT_NE(trace().find(row.trace), std::string::npos) << row.name << ": " << trace();
    }
}

TEST_F(DetectTest, TheUnsecuredStatusQueryLeavesTheChannelSecurityOfALibraryHeldStartedOn)
{
    // As in the program, where the audit sink keeps the channel library started for
    // its whole life: the count never returns to 0 around the detection.
    seedPci("earlier");
    startSim({"--prodgen", "Ombrix5"});
    channelScenario(R"("generation":5,"securityState":4)");
    TunlInitialize(nullptr);
    EXPECT_FALSE(TunlSecurityDisabled());
    OmbrixType type = 0;
    int32_t security = 0;
    EXPECT_EQ(UTIL::DetectOMBRIX(kAppId, type, security), 0);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(security, 4);
    EXPECT_FALSE(TunlSecurityDisabled()) << "the query's switch outlived it";
    EXPECT_EQ(TunlIsSecurityRequired(), 1) << "later channels are secured and logged in";
    TunlTerminate();
}
