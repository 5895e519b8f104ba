#pragma once

#include "ccommandexecutor.h"
#include "loggedtest.h"

#include <QString>

#include <string>

namespace executortest {

inline QString q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

// The least executor: the base's behaviour is what a case sees.
class ProbeExecutor : public CCommandExecutor
{
public:
    ProbeExecutor(bool serviceFlag, bool quietFlag, CNUVMetadataInterface* facade = nullptr)
        : CCommandExecutor(serviceFlag, quietFlag, facade)
    {
    }
    int execute() override { return 0; }
};

} // namespace executortest
