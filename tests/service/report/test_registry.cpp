// The program's message registry: data/NUVRegistryEN_Redfish.json is the one source of
// its texts, it explains every message the program names, and the gzip registries it
// uploads to the controller carry the same messages (tools/pack-registries.sh packs them).
#include "jsontext.h"
#include "nuvtest.h"
#include "statuscode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

Json::Value registry(const std::string& name)
{
    return nuvtest::parseJson(nuvtest::readFile(nuvtest::sourceDir() + "/data/" + name));
}

// Answers an empty text when the file cannot be opened, so a missing registry shows up as a failed
// comparison in the caller. zlib also reads a file that is not compressed, handing its bytes
// through unchanged.
std::string inflated(const std::string& name)
{
    const std::string path = nuvtest::sourceDir() + "/data/" + name;
    gzFile file = gzopen(path.c_str(), "rb");
    std::string text;
    if (file == nullptr) {
        return text;
    }
    char buffer[4096];
    // gzread answers 0 at the end and -1 on an error, and both end the loop. After an error the
    // text holds only what was read before it.
    for (int read = gzread(file, buffer, sizeof buffer); read > 0; read = gzread(file, buffer, sizeof buffer)) {
        text.append(buffer, static_cast<size_t>(read));
    }
    gzclose(file);
    return text;
}

// How many distinct placeholders "%1", "%2", ... the text holds.
int placeholders(const std::string& text)
{
    // The highest digit stands for the count, which holds as long as a text numbers its
    // placeholders from 1 without gaps: "%2 before %1" gives 2, and a repeated %1 still gives 1. A
    // single digit is read, and a percent sign before anything else is passed over.
    int highest = 0;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        if (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
            highest = std::max(highest, text[at + 1] - '0');
        }
    }
    return highest;
}

} // namespace

TEST(Registry, EveryMessageOfTheProgramIsExplained)
{
    const Json::Value messages = registry("NUVRegistryEN_Redfish.json")["Messages"];
    ASSERT_TRUE(messages.isObject());
    int named = 0;
    // Codes without a name are skipped, so gaps in the range do no harm. A message with a code
    // above 140 needs this bound raised, or its entry fails the size check at the end.
    for (int code = 0; code <= 140; ++code) {
        const std::string name = messageIdName(code).toStdString();
        if (name.empty()) {
            continue;
        }
        ++named;
        // The object is const, so looking up a missing name yields a null value and adds no entry;
        // the size compared after the loop stays that of the file.
        const Json::Value& entry = messages[name];
        ASSERT_TRUE(entry.isObject()) << name << " has no entry";
        const std::string message = entry["Message"].asString();
        const std::string resolution = entry["Resolution"].asString();
        EXPECT_FALSE(message.empty() || resolution.empty()) << name;
        EXPECT_EQ(entry["NumberOfArgs"].asInt(), placeholders(message)) << name;
        // The status block joins the two texts without a separator.
        EXPECT_EQ(resolution == "None", message.back() != ' ') << name << ": \"" << message << "\"";
    }
    // Each named code has found its entry by now, so equal numbers leave no room for an extra one.
    EXPECT_EQ(messages.size(), static_cast<unsigned>(named)) << "no entry for a name the program lacks";
}

TEST(Registry, TheUploadedRegistriesCarryTheSameMessages)
{
    const std::string source = nuvtest::readFile(nuvtest::sourceDir() + "/data/NUVRegistryEN_Redfish.json");
    const Json::Value messages = nuvtest::parseJson(source)["Messages"];
    struct Row
    {
        const char* file;
        const char* id;
        const char* language;
    } rows[] = {
        {"NUVRegistryEN_Redfish_zipped.json_gz", "nuvreg.v6_6_0", "en"},
        {"NUVRegistryEN_Legacy_zipped.json.gz", "nuvreg.6.6.0", "en"},
        {"NUVRegistryJP_Redfish_zipped.json_gz", "nuvreg.v6_6_0", "jp"},
        {"NUVRegistryJP_Legacy_zipped.json.gz", "nuvreg.6.6.0", "jp"},
    };
    for (const Row& row : rows) {
        const std::string text = inflated(row.file);
        const Json::Value packed = nuvtest::parseJson(text);
        // The JP files are held against the English source too: their messages must be equal to
        // it, and only Id and Language tell the rows apart.
        EXPECT_EQ(packed["Messages"], messages) << row.file << " (run tools/pack-registries.sh)";
        EXPECT_EQ(packed["Id"].asString(), row.id) << row.file;
        EXPECT_EQ(packed["Language"].asString(), row.language) << row.file;
    }
    EXPECT_EQ(inflated(rows[0].file), source) << "the Redfish English registry is the source itself";
}
