// The PCI road: one reading of the stand-in's inventory, and the id sets.
#include "detecttest.h"

#include "simhost.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>

using detecttest::DetectTest;
using detecttest::pciDevices;

TEST(PciIdSets, AreSortedDistinctAndOfTheirSizes)
{
    const std::regex form("0x[0-9a-f]{4}");
    for (const auto& set : {NextGenerationPciIds(), EarlierGenerationPciIds()}) {
        EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
        // adjacent_find sees only neighbouring duplicates, so this proves the ids distinct only
        // together with the sort check above.
        EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end());
        for (const std::string& id : set) {
            EXPECT_TRUE(std::regex_match(id, form)) << id;
        }
    }
    // The other tests index into the parts of these sets: four shared ids, one of the next
    // generation and two of the earlier ones. That fits exactly, 4 + 1 = 5 and 4 + 2 = 6, so a
    // changed set also affects those indexes.
    EXPECT_EQ(NextGenerationPciIds().size(), 5u);
    EXPECT_EQ(EarlierGenerationPciIds().size(), 6u);
}

TEST(PciIdSets, HardwareIdTextsClassifyLikeTheInventory)
{
    const auto next = NextGenerationPciIds();
    const auto earlier = EarlierGenerationPciIds();
    const detecttest::PciIdParts ids = detecttest::pciIdParts();
    const auto digits = [](const std::string& id, bool upper) {
        std::string d = id.substr(2);
        if (upper) {
            std::transform(d.begin(), d.end(), d.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        return d;
    };
    // "VEN_", "DEV_" and "SUBSYS_" with the subsystem device id before its vendor id.
    const auto hardwareId = [&](const std::string& subsystem, bool upper, const std::string& vendor) {
        // With subsystem 0xabcd and subsystem vendor 0x1234 the field reads SUBSYS_abcd1234.
        return "PCI\\VEN_" + digits(vendor, upper) + "&DEV_" + digits(ids.shared[2], upper) + "&SUBSYS_" +
               digits(subsystem, upper) + digits(ids.shared[1], upper) + "&REV_01";
    };
    const struct
    {
        // A subsystem id alone does not decide: with vendor 0x8086 the type is 0. The cut at 30
        // characters keeps the 29 up to and including "SUBSYS_" and a single subsystem digit.
        std::string text;
        OmbrixType type;
    } rows[] = {
        {hardwareId(ids.nextOnly[0], true, ids.shared[0]), 7},
        {hardwareId(ids.earlierOnly[1], false, ids.shared[0]), 100},
        {hardwareId(ids.nextOnly[0], true, "0x8086"), 0},
        {hardwareId(ids.nextOnly[0], true, ids.shared[0]).substr(0, 30), 0}, // cut short
        {"", 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(classifyHardwareId(zqsrv::String::FromStdString(r.text), next, earlier), r.type) << r.text;
    }
}

TEST_F(DetectTest, OneReadingOfTheInventory)
{
    const TPMLogContext log(detecttest::kAppId, "UTIL", "test");
    const auto next = NextGenerationPciIds();
    const auto earlier = EarlierGenerationPciIds();
    // A tool of the test's own in place of the stand-in's wrapper, where the row needs one.
    const std::string failing = "#!/bin/sh\n'" + nuvtest::simBinDir() + "/esxcli' \"$@\"\nexit 3\n";
    struct Row
    {
        const char* name;
        std::string devices;
        std::string tool; // empty: the stand-in; "-": none at all
        int rc;
        OmbrixType type;
        const char* logged;
    } rows[] = {
        {"next generation", pciDevices("next"), "", 0, 7, "Detected Ombrix type is 7"},
        {"earlier generation", pciDevices("earlier"), "", 0, 100, "Detected Ombrix type is 100"},
        {"no controller", pciDevices("none"), "", -1, 0, "Detected Ombrix type is 0"},
        {"failing esxcli, output used", pciDevices("next"), failing, 0, 7, "pclose returned non-zero rc= 3"},
        {"empty output", "", "", -1, 0, "esxcli returned empty output"},
        {"no esxcli", pciDevices("next"), "-", -1, 0, "popen() failed for /bin/esxcli"},
    };
    for (const Row& r : rows) {
        nuvtest::sim::setState("esxcli", "pci_devices", r.devices);
        if (r.tool == "-") {
            ::unlink(nuvtest::path("/bin/esxcli").c_str());
        } else if (!r.tool.empty()) {
            nuvtest::writeFile(nuvtest::path("/bin/esxcli"), r.tool, 0755);
        }
        // No row expects 55, so the check below also proves that a failed reading sets the type to
        // 0 instead of leaving it alone.
        OmbrixType type = 55;
        EXPECT_EQ(readPCIDsFromRIZere(log, next, earlier, type), r.rc) << r.name;
        EXPECT_EQ(type, r.type) << r.name;
        // The whole trace is searched, including lines from earlier rows, so a new row needs a
        // text that the rows before it do not log.
        EXPECT_NE(trace().find(r.logged), std::string::npos) << r.name << "\n" << trace();
        nuvtest::sim::installTool("esxcli", "/bin/esxcli");
    }
    const auto calls = nuvtest::sim::calls("esxcli");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"hardware", "pci", "list"}));
}
