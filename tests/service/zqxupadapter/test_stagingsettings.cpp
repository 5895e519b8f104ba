// The installation's stage settings: values of the documented form only.
#include "cstagingsettings.h"
#include "loggedtest.h"

#include <sstream>

namespace {

class StagingSettings : public nuvtest::LoggedTest
{
};

// Parses the text of a test case. The check is an EXPECT because a fatal assertion cannot be used
// in a function that returns a value; after bad input the test goes on with whatever root holds.
Json::Value json(const std::string& text)
{
    std::istringstream in(text);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
    return root;
}

} // namespace

// An entry of the wrong form is dropped by itself, and the good ones around it stay in their order
// and spelling.
TEST_F(StagingSettings, KeyIdsAndPackagesOfTheirFormOnly)
{
    // A key id is eight hex digits in either case: "1234567" is one short, "ABCDEFGH" has letters
    // beyond F, and the bare number 12345678 is no string even though its digits would fit.
    // Package names are stricter, as the same id in capitals is dropped there, and nothing may
    // follow the last group, so ";x" fails.
    const CStagingSettings settings = CStagingSettings::parse(
        json(R"({"knownSigningKeyIds": ["0A1B2C3D", "deadbeef", "1234567", "../../x.pub", 12345678, "ABCDEFGH"],
                 "knownSigningKeyPackages": ["gpg-pubkey-0a1b2c3d-5f000000", "gpg-pubkey-0A1B2C3D-5f000000",
                                             "gpg-pubkey-0a1b2c3d-5f000000;x", "gpg-pubkey-deadbeef-6b30ac9c"]})"));
    EXPECT_EQ(settings.knownSigningKeyIds, QStringList({QStringLiteral("0A1B2C3D"), QStringLiteral("deadbeef")}));
    EXPECT_EQ(settings.knownSigningKeyPackages, QStringList({QStringLiteral("gpg-pubkey-0a1b2c3d-5f000000"),
                                                             QStringLiteral("gpg-pubkey-deadbeef-6b30ac9c")}));
    EXPECT_TRUE(logged("Ignoring the value [\"../../x.pub\"] of knownSigningKeyIds in staging.json"));
}

// A blank inside a name is allowed, as in "SATA C.zip". A name with a path in front, an empty one
// and a number are dropped.
TEST_F(StagingSettings, SataPackagesArePlainFileNamesAndTheReasonIsAText)
{
    const CStagingSettings settings =
        CStagingSettings::parse(json(R"({"sataDriverPackages": ["sata-a.vib", "../sata-b.vib", "", "SATA C.zip", 7],
                 "signatureFailureReason": "Signature validation failed."})"));
    EXPECT_EQ(settings.sataDriverPackages, QStringList({QStringLiteral("sata-a.vib"), QStringLiteral("SATA C.zip")}));
    EXPECT_EQ(settings.signatureFailureReason, QStringLiteral("Signature validation failed."));
    // A list in place of the text counts as no reason at all. The log entry checked next comes
    // from this second parse, since the first one had a proper text.
    EXPECT_TRUE(CStagingSettings::parse(json(R"({"signatureFailureReason": ["x"]})")).signatureFailureReason.isEmpty());
    EXPECT_TRUE(logged("Ignoring the value of signatureFailureReason in staging.json"));
}

TEST_F(StagingSettings, TheRepositoryShipsNoKeysAndNoTrustDirectory)
{
    // Uses read(), not parse(), so this looks at the settings that are really in place. It fails
    // as soon as somebody adds a value there.
    const CStagingSettings shipped = CStagingSettings::read();
    EXPECT_TRUE(shipped.knownSigningKeyIds.isEmpty());
    EXPECT_TRUE(shipped.knownSigningKeyPackages.isEmpty());
    EXPECT_TRUE(shipped.sataDriverPackages.isEmpty());
    EXPECT_TRUE(shipped.signatureFailureReason.isEmpty());
    EXPECT_TRUE(CStagingSettings::parse(json("{}")).knownSigningKeyIds.isEmpty());
    // Only the end of the path is compared; the part in front of it is left open.
    EXPECT_TRUE(CStagingSettings::trustDirectory().endsWith(QStringLiteral("/../data/trust")));
}
