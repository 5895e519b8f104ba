#include "cauditlog.h"
#include "loggedtest.h"

namespace {
class AuditLogStandIn : public nuvtest::LoggedTest
{
protected:
    void TearDown() override
    {
        CLogger::setAuditSinkFactory(nullptr);
        LoggedTest::TearDown();
    }
};
} // namespace

// Installed as main installs it, the feeder that has no health-log connection yet never
// takes a buffer, so the logger keeps its entries.
TEST_F(AuditLogStandIn, NeverTakesABuffer)
{
    int built = 0;
    CLogger::setAuditSinkFactory([&built] {
        ++built;
        return new CAuditLog;
    });
    NUV_WARN(QStringLiteral("kept"));
    gLogger->flushAudit();
    gLogger->writeAudit(QStringLiteral("direct"), 7, QString(), false, 3, 0);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(fileLogged("kept"));

    CAuditLog standIn;
    EXPECT_FALSE(standIn.isReady());
    EXPECT_FALSE(standIn.logResult(QStringLiteral("text"), 7));
    EXPECT_EQ(standIn.destinationMask(), 3);
}
