#pragma once

#include <QString>

class CCommandExecutor;

// The answer of an executor whose command this build does not carry yet: one error line
// through the executor's output (so quiet and unattended runs only log it) and the
// result of a failed command.
class CUnbuiltCommand
{
public:
    CUnbuiltCommand() = delete;

    // "<what> is not available in this build" ("Command STAGE", "The recovery of an
    // interrupted request"); answers 1.
    static int answer(CCommandExecutor& executor, const QString& what);
};
