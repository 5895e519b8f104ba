#include "cclock.h"
#include "cjsoninterface.h"
#include "cnuvsettingsdata.h"
#include "czqtoolssettingsns.h"
#include "nstest.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using nstest::kSettings;
using nstest::q;
using nstest::s;

namespace {

// Writes the settings page for ever, property by property and whole, with texts that
// grow and shrink so that every write changes the file's length.
[[noreturn]] void writeForever()
{
    gLogger = nullptr; // the parent's logger is not this process's to use
    nstest::FakeAdapter adapter;
    CJsonInterface store(0, adapter);
    CZQToolsSettingsNS page{CNUVSettingsData()};
    for (int i = 0;; ++i) {
        const QString filler(1 + (i * 37) % 4000, QLatin1Char('a' + i % 26));
        store.setString(kSettings, q("UriBaselineVersion"), filler);
        page.setString(q("MessageID"), filler);
        store.setNUVSettingsData(page, QString());
        store.setAdditionalMessageIds(filler.left(64) + q(",b,c"), QString(), QLatin1Char(','));
    }
}

class KillWhileWriting : public nstest::NamespaceTest
{
};

} // namespace

TEST_F(KillWhileWriting, KillingAWriterNeverLeavesAnUnreadableDocument)
{
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writeForever();
        }
        // Let the writer get going before it is killed at some point of its loop.
        const qint64 started = CClock::monotonicMs();
        while (!nuvtest::exists(documentFile("CNUVSettingsData")) && CClock::monotonicMs() - started < 10000) {
            ::usleep(1000);
        }
        ::usleep(2000 + 1700 * round);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own in round " << round;

        const HSharedPtr document = onDisk("CNUVSettingsData");
        ASSERT_FALSE(document.isNull()) << "round " << round << ": "
                                        << nuvtest::readFile(documentFile("CNUVSettingsData")).substr(0, 200);
        bool found = false;
        EXPECT_EQ(s(document->getString(q("RequestStatus"), found)), "Idle") << "round " << round;
        EXPECT_FALSE(nuvtest::exists(documentFile("CNUVSettingsData") + ".corrupt")) << "round " << round;
    }
}
