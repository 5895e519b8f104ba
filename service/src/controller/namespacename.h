#pragma once

#include <QLatin1String>

#include <cstddef>

// The program's namespace names, compared exactly.
namespace NamespaceName {
// QLatin1String's one-pointer constructor counts with strlen, which is no constant
// expression for every compiler; the literal's own size is.
template <std::size_t N> constexpr QLatin1String literal(const char (&text)[N])
{
    return QLatin1String(text, static_cast<int>(N - 1));
}

constexpr QLatin1String ZQNUV = literal("ZQNUV");
constexpr QLatin1String Settings = literal("Settings");
constexpr QLatin1String SystemInventory = literal("SystemInventory");
constexpr QLatin1String ZqServerSettings = literal("ZqServerSettings");
constexpr QLatin1String TaskSettings = literal("tasksettings");
constexpr QLatin1String TQTaskSettings = literal("tqtasksettings");
constexpr QLatin1String UpdateTaskQueue = literal("updatetaskqueue");
} // namespace NamespaceName
