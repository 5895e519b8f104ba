// A source reached below the thread's CSourceRoot, on real trees: no directory on the way
// is taken when it is a link, the top is taken as the host shows it, and paths elsewhere
// keep the host's links.
#include "cfilecopy.h"
#include "csourcedirectory.h"
#include "csourceroot.h"
#include "nuvtest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

TEST(SourceRoot, BelowItNoDirectoryOnTheWayIsALink)
{
    const std::string root = nuvtest::root();
    nuvtest::writeFile(root + "/images/b1/packages/x64/f", "image");
    nuvtest::writeFile(root + "/vault/f", "secret", 0600);
    nuvtest::writeFile(root + "/host/real/f", "host");
    // Three links with different roles: "boot" is the top of the source root itself, "linked" lies
    // inside its tree and leads out of it, and "hop" lies elsewhere on the host.
    ASSERT_EQ(::symlink((root + "/images/b1").c_str(), (root + "/boot").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/vault").c_str(), (root + "/images/b1/packages/linked").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/host/real").c_str(), (root + "/host/hop").c_str()), 0);
    const struct Row
    {
        const char* what;
        const char* source;
        bool copied;
        const char* refused;
    } rows[] = {
        {"below the top, itself a link", "/boot/packages/x64/f", true, ""},
        {"through a link below the top", "/boot/packages/linked/f", false, "behind a link"},
        {"out of the tree by its parent", "/boot/packages/x64/../linked/f", false, ""},
        {"elsewhere, through the host's link", "/host/hop/f", true, ""},
    };
    EXPECT_EQ(CSourceRoot::current(), nullptr);
    // Given with a trailing slash, while the rows continue the same name with a single one; they
    // must still count as below it.
    const CSourceRoot image(root + "/boot/");
    EXPECT_EQ(CSourceRoot::current(), &image);
    int copies = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string target = root + "/copy" + std::to_string(++copies);
        std::string refused;
        // The row with ".." fails as well but leaves refused empty, so a caller cannot rely on
        // that text alone to notice a failure.
        errno = 0;
        EXPECT_EQ(CFileCopy::copy(root + row.source, target, CFileCopy::Links::Refuse, &refused), row.copied);
        EXPECT_EQ(refused, row.refused);
        EXPECT_EQ(nuvtest::exists(target), row.copied);
    }
    // Opened directly, the same link is reported as ELOOP, where the copy gave its reason in
    // words.
    const CSourceDirectory linked(root + "/boot/packages/linked");
    EXPECT_FALSE(linked.isOpen());
    EXPECT_EQ(linked.error(), ELOOP);
    EXPECT_TRUE(CSourceDirectory(root + "/boot/packages/x64").isOpen());
    {
        // "hop" was followed above because it lay outside the image. With "host" as the top it is
        // a link below the root in force, so it is refused. The outer root is current again once
        // this block ends.
        const CSourceRoot inner(root + "/host");
        EXPECT_EQ(CSourceRoot::current(), &inner);
        EXPECT_FALSE(CSourceDirectory(root + "/host/hop").isOpen()) << "the innermost root holds";
    }
    EXPECT_EQ(CSourceRoot::current(), &image);
}
