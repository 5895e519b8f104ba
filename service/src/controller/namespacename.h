#pragma once

#include <QLatin1String>

// The program's namespace names, compared exactly.
namespace NamespaceName {
constexpr QLatin1String ZQNUV("ZQNUV");
constexpr QLatin1String Settings("Settings");
constexpr QLatin1String SystemInventory("SystemInventory");
constexpr QLatin1String ZqServerSettings("ZqServerSettings");
constexpr QLatin1String TaskSettings("tasksettings");
constexpr QLatin1String TQTaskSettings("tqtasksettings");
constexpr QLatin1String UpdateTaskQueue("updatetaskqueue");
} // namespace NamespaceName
