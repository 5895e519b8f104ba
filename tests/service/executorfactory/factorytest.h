#pragma once

#include "capplicationservices.h"
#include "ccommandexecutorfactory.h"
#include "facadetest.h"

#include <QString>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

// A protected member of an executor class as a pointer to member, named through a class
// derived from it (which may name it); applied to any object of the class. The product
// classes stay as they are.
#define EXECUTOR_MEMBER(Class, name)                                                                                   \
    ([] {                                                                                                              \
        struct Peek : Class                                                                                            \
        {                                                                                                              \
            static auto pointer() { return &Peek::name; }                                                              \
        };                                                                                                             \
        return Peek::pointer();                                                                                        \
    }())

namespace factorytest {

typedef CCommandExecutorSharedPtr E;
typedef std::vector<std::pair<const char*, const char*>> Params;

// Parameter objects as the command object records them.
HIntentList parameters(const Params& list);

// The object as exactly this class; throws (failing the case) for another one.
template <class C> const C& as(const E& executor)
{
    if (executor.isNull()) {
        throw std::runtime_error(std::string("no executor where a ") + typeid(C).name() + " belongs");
    }
    if (typeid(*executor) != typeid(C)) {
        throw std::runtime_error(std::string("a ") + typeid(*executor).name() + " where a " + typeid(C).name() +
                                 " belongs");
    }
    return static_cast<const C&>(*executor);
}

// A member of the executor, which must be exactly of the member's class.
template <class C, class M> const M& get(const E& executor, M C::*member)
{
    return as<C>(executor).*member;
}

// Stands for the application's services, which the chains carry and never call here.
class CarriedServices : public CApplicationServices
{
public:
    void setAutoStageMode(CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, bool) override {}
    int runOmbrixQueuedUpdate(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, const QString&) override
    {
        return 1;
    }
    int importSettingsFromBackup(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool, const QString&,
                                 bool) override
    {
        return 1;
    }
    int importInstallingBackup(bool, CNUVMetadataInterface*, CRVXAdapter*, CRVXInterface*, bool) override { return 1; }
    int exportSettingsBackup(bool, CNUVMetadataInterface*, const QString&, bool) override { return 1; }
};

// The factory with a context over the fixture's real controller objects: service flag
// set, offline flag set, quiet flag clear (each distinguishable from what the chains
// fix themselves), and the application's services.
class FactoryTest : public facadetest::FacadeTest
{
protected:
    CExecutorFactoryContext context(bool taskQueue, bool service = true, bool offline = true, bool quiet = false);
    E build(int commandId, const Params& list, bool taskQueue, bool installer = false);

    // Both console flags, the metadata interface and the services of the context.
    void expectContextFlags(const E& executor, bool quiet = false);
    CRVXAdapter* adapterPointer() { return controllerSide().adapter(); }

    CarriedServices m_services;
};

} // namespace factorytest
