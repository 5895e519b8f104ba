// A report file is outside input: read whole only when it is a regular file of the
// reader's bound, never through a link; what was refused says why.
#include "cboundedfile.h"
#include "xmltest.h"

#include <unistd.h>

using xmltest::json;

TEST(XmlFile, AReportIsReadOnlyAsARegularFileWithinTheBound)
{
    const std::string dir = nuvtest::path("/var/log/xup");
    const std::string document = "<r><version value=\"1\"/><!--";
    const std::string end = "--></r>";
    const size_t most = CBoundedFile::kOutsideFileMost;
    // The padding lies inside an XML comment, so the file reaches exactly the allowed size and is
    // still well formed. Head, padding and end add up to the bound.
    nuvtest::writeFile(dir + "/at-the-bound.xml",
                       document + std::string(most - document.size() - end.size(), ' ') + end);
    nuvtest::writeFile(dir + "/past-the-bound.xml",
                       document + std::string(most + 1 - document.size() - end.size(), ' ') + end);
    // The target is a valid document, so the link itself is the reason for the refusal expected
    // below.
    nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/secret.xml"), "<r><version value=\"secret\"/></r>", 0600);
    ASSERT_EQ(::symlink(nuvtest::path("/opt/nuv/vital/secret.xml").c_str(), (dir + "/link.xml").c_str()), 0);
    const struct Row
    {
        const char* name;
        bool read;
        // Empty both after a successful read and for a missing file, so a caller must look at the
        // returned pointer to tell these apart.
        const char* refusal;
    } rows[] = {
        {"at-the-bound.xml", true, ""},
        {"past-the-bound.xml", false, "it is larger than 16777216 bytes"},
        {"link.xml", false, "it is a link"},
        {"missing.xml", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared anew for each row, so a text left by one file cannot pass for the answer to the
        // next.
        QString refusal;
        const HSharedPtr root = CHIntentXml::readXmlFile(QString::fromStdString(dir + "/" + row.name), refusal);
        EXPECT_EQ(static_cast<bool>(root), row.read) << json(root);
        EXPECT_EQ(refusal.toStdString(), row.refusal);
    }
}
