/*
 * Supplies what the factory tests share: parameters() turns name and value pairs into the intent
 * list the factory reads, build() passes it on with a context made from the fixture's own objects,
 * and expectContextFlags() checks that an executor carries those same objects.
 */
#include "factorytest.h"

namespace factorytest {

HIntentList parameters(const Params& list)
{
    HIntentList out;
    for (const auto& entry : list) {
        HSharedPtr parameter(new CHIntent());
        parameter->setString(QStringLiteral("parameter_name"), QString::fromUtf8(entry.first));
        parameter->setString(QStringLiteral("parameter_value"), QString::fromUtf8(entry.second));
        parameter->setInt(QStringLiteral("parameter_index"), -1);
        out.append(parameter);
    }
    return out;
}

CExecutorFactoryContext FactoryTest::context(bool taskQueue, bool service, bool offline, bool quiet)
{
    // The order differs from this method's own parameters, where taskQueue comes first. All four
    // are bool, so the compiler would not notice two of them exchanged.
    return CExecutorFactoryContext(&facade(), adapterPointer(), &controllerSide(), service, offline, quiet, taskQueue,
                                   &m_services);
}

E FactoryTest::build(int commandId, const Params& list, bool taskQueue, bool installer)
{
    E executor;
    const bool built =
        CCommandExecutorFactory::createExecutor(context(taskQueue), commandId, parameters(list), executor, installer);
    EXPECT_TRUE(built) << "command id " << commandId;
    return executor;
}

void FactoryTest::expectContextFlags(const E& executor, bool quiet)
{
    ASSERT_FALSE(executor.isNull());
    EXPECT_TRUE(executor->isServiceFlag()) << typeid(*executor).name();
    EXPECT_EQ(executor->isQuietFlag(), quiet) << typeid(*executor).name();
    EXPECT_EQ(executor->metadataInterface(), &facade()) << typeid(*executor).name();
    EXPECT_EQ(executor->applicationServices(), &m_services) << typeid(*executor).name();
}

} // namespace factorytest
