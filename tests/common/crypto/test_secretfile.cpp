#include "cryptotestsupport.h"
#include "csecretfile.h"

#include <gtest/gtest.h>

#include <QDir>

#include <sys/stat.h>

namespace {

int modeOf(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask for the scope, so that created modes cannot come from it.
struct ScopedUmask
{
    mode_t old;
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
};

} // namespace

TEST(SecretFile, WritesOwnerOnlyFilesInAnOwnerOnlyDirectoryWhateverTheUmask)
{
    ScopedUmask mask(0);
    struct Row
    {
        const char* name;
        const char* dir;
        int dirMode;  // -1: the directory does not exist yet
        int fileMode; // -1: no earlier file
        const char* content;
    } rows[] = {
        {"new directory", "/opt/nuv/vital/new", -1, -1, ""},
        {"open directory is narrowed", "/opt/nuv/open", 0755, -1, ""},
        {"readable file is replaced", "/opt/nuv/vital", 0700, 0644, "old content"},
        {"readable file with the same bytes is replaced", "/opt/nuv/vital/same", 0700, 0644, "wrapped-key"},
    };
    for (const auto& row : rows) {
        const std::string dir = nuvtest::path(row.dir);
        const std::string file = dir + "/nuv_aes";
        if (row.dirMode >= 0) {
            nuvtest::makeDirs(dir, row.dirMode);
        }
        if (row.fileMode >= 0) {
            nuvtest::writeFile(file, row.content, row.fileMode);
        }
        ASSERT_TRUE(CSecretFile::write(QString::fromStdString(file), QByteArray("wrapped-key"))) << row.name;
        EXPECT_EQ(nuvtest::readFile(file), "wrapped-key") << row.name;
        EXPECT_EQ(modeOf(file), 0600) << row.name;
        EXPECT_EQ(modeOf(dir), 0700) << row.name;
        // Nothing is left beside the file.
        EXPECT_EQ(QDir(QString::fromStdString(dir)).entryList(QDir::Files | QDir::Hidden).size(), 1) << row.name;

        QByteArray back;
        ASSERT_TRUE(CSecretFile::read(QString::fromStdString(file), back)) << row.name;
        EXPECT_EQ(back, QByteArray("wrapped-key"));
    }
}

TEST(SecretFile, FailuresAreLoggedWithThePathOnly)
{
    cryptotest::LogCapture log;
    const std::string blocker = nuvtest::path("/opt/nuv/vital/blocker");
    nuvtest::writeFile(blocker, "x");
    EXPECT_FALSE(CSecretFile::write(QString::fromStdString(blocker + "/nuv_aes"), QByteArray("top-secret-bytes")));
    QByteArray data;
    EXPECT_FALSE(CSecretFile::read(QString::fromStdString(nuvtest::path("/opt/nuv/vital/missing")), data));
    nuvtest::writeFile(nuvtest::path("/opt/nuv/vital/big"), std::string(100, 'b'));
    EXPECT_FALSE(CSecretFile::read(QString::fromStdString(nuvtest::path("/opt/nuv/vital/big")), data, 10));
    EXPECT_TRUE(log.contains(blocker + "/nuv_aes"));
    EXPECT_TRUE(log.contains("missing"));
    EXPECT_FALSE(log.contains("top-secret-bytes"));
}
